// Control page: command palette, its keys, Ctrl+K, and stream mode.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './lib/harness.mjs';
import {
  dialogs,
  recordCommands,
  saveScreenshot,
  scriptDialogs,
  sentCommands,
  useControlApp,
  waitForSettings,
} from './control-support.mjs';

const FIXED_LABELS = [
  'Launch character', 'Hide character', 'Auto-calibrate microphone', 'Toggle always-on-top',
  'Toggle lock position & size', 'Toggle click-through', 'Flip character horizontally', 'Toggle drop shadow',
  'Toggle outline', 'Toggle reactive bounce & jiggle (physics)', 'Toggle automatic gain control',
  'Toggle Stream Mode', 'Undo', 'Redo', 'New profile…', 'New emote…', 'Add idle frame…',
  'Add talking frame…', 'Toggle emote position & resize mode',
];

const ctx = useControlApp();

async function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#palette-results > *')].map((row) => ({
    label: row.querySelector('.palette-item__label')?.textContent ?? null,
    marked: [...row.querySelectorAll('mark')].map((m) => m.textContent).join(''),
    category: row.querySelector('.palette-item__category')?.textContent ?? null,
    active: row.classList.contains('active'),
    empty: row.classList.contains('palette-empty') ? row.textContent : null,
  })));
}

async function paletteOpen(page) {
  return page.evaluate(() => !el.paletteOverlay.classList.contains('hidden'));
}

async function pressCtrl(page, key) {
  await page.keyboard.down('Control');
  await page.keyboard.press(key);
  await page.keyboard.up('Control');
}

async function typeQuery(page, query) {
  await page.$eval('#palette-input', (input) => { input.value = ''; });
  await page.type('#palette-input', query);
}

test('the empty query lists the fixed actions, then the profiles, then the emotes', async () => {
  const { app, page } = ctx;
  await app.invoke('control', 'create_profile', { name: 'Zed' });
  await app.invoke('control', 'switch_profile', { name: 'Default' });
  const emote = await app.invoke('control', 'add_emote');
  await app.invoke('control', 'rename_emote', { id: emote.id, name: 'Wave & <b>' });
  await waitForSettings(page, "(s) => s.emotes.length === 1 && s.emotes[0].name === 'Wave & <b>'");
  await waitFor(() => page.evaluate(() => el.profileSelect.options.length === 2), { message: 'two profiles' });

  await page.click('#btn-open-palette');
  assert.equal(await paletteOpen(page), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'palette-input');
  const listed = await rows(page);
  assert.deepEqual(listed.map((r) => r.label), [
    ...FIXED_LABELS, 'Switch to profile: Default', 'Switch to profile: Zed', 'Fire emote: Wave & <b>',
  ]);
  assert.deepEqual(listed.map((r) => r.active), listed.map((_, i) => i === 0));
  assert.equal(listed.at(-1).category, 'Emotes');
  await saveScreenshot(page, 'control-palette');
});

test('matching keeps query letters in order and sorts by score, stably', async () => {
  const { page } = ctx;
  await typeQuery(page, 'do');
  const doRows = await rows(page);
  assert.deepEqual(doRows.map((r) => r.label), ['Undo', 'Redo', 'Toggle drop shadow']);
  assert.deepEqual(doRows.map((r) => r.marked), ['do', 'do', 'do']);
  assert.deepEqual(
    await page.evaluate(() => ['Undo', 'Redo', 'Toggle drop shadow'].map((l) => fuzzyMatch('do', l))),
    [{ score: 0.04, positions: [2, 3] }, { score: 0.04, positions: [2, 3] }, { score: 1.18, positions: [7, 9] }],
  );

  await typeQuery(page, 'hc');
  const hc = (await rows(page)).map((r) => r.label);
  assert.ok(hc.indexOf('Launch character') < hc.indexOf('Hide character'), hc.join(' | '));
  assert.deepEqual(
    await page.evaluate(() => [fuzzyMatch('hc', 'Launch character').score, fuzzyMatch('hc', 'Hide character').score]),
    [1.16, 4.14],
  );

  // Upper-case queries match too; angle brackets and ampersands stay text.
  await typeQuery(page, 'W&<B');
  assert.deepEqual((await rows(page)).map((r) => [r.label, r.marked]), [['Fire emote: Wave & <b>', 'W&<b']]);

  await recordCommands(page);
  await typeQuery(page, 'qqqzz');
  assert.deepEqual(await rows(page), [{ label: null, marked: '', category: null, active: false, empty: 'No matching commands.' }]);
  await page.keyboard.press('Enter');
  assert.deepEqual(await sentCommands(page), []);
  assert.equal(await paletteOpen(page), true, 'Enter with nothing listed runs nothing');
});

test('arrow keys move the highlight within the list and Enter runs it', async () => {
  const { app, page } = ctx;
  await typeQuery(page, 'toggle');
  const count = (await rows(page)).length;
  const activeIndex = async () => (await rows(page)).findIndex((r) => r.active);
  await page.keyboard.press('ArrowUp');
  assert.equal(await activeIndex(), 0, 'no higher than the first');
  for (let i = 0; i < count + 3; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await activeIndex(), count - 1, 'no lower than the last');

  // A mouse entering a row highlights it.
  await page.hover('#palette-results > :nth-child(2)');
  assert.equal(await activeIndex(), 1);

  await recordCommands(page);
  const before = (await app.invoke('control', 'get_settings')).characterWindow.shadowEnabled;
  await typeQuery(page, 'drop shad');
  await page.keyboard.press('Enter');
  assert.equal(await paletteOpen(page), false, 'closed before the action runs');
  await app.waitForConfig((c) => c.profiles.Default.characterWindow.shadowEnabled === !before);
  assert.deepEqual((await sentCommands(page)).map((c) => [c.command, c.args]), [['set_shadow_enabled', { value: !before }]]);
  assert.equal(await page.evaluate(() => el.shadowEnabled.checked), !before);
});

test('Ctrl+K toggles the palette from anywhere; Escape and the backdrop close it', async () => {
  const { page } = ctx;
  await page.focus('#sensitivity-slider');
  await pressCtrl(page, 'k');
  assert.equal(await paletteOpen(page), true);
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press('K');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  assert.equal(await paletteOpen(page), false, 'K in either case, also from the text field');

  await pressCtrl(page, 'k');
  await page.click('.palette-hint');
  assert.equal(await paletteOpen(page), true, 'a click inside the modal leaves it open');
  await page.keyboard.press('Escape');
  assert.equal(await paletteOpen(page), false);

  await pressCtrl(page, 'k');
  assert.equal(await page.$eval('#palette-input', (i) => i.value), '', 'each opening starts empty');
  await page.mouse.click(5, 630);
  assert.equal(await paletteOpen(page), false, 'a click on the backdrop closes it');
});

test('"New profile…" closes the palette before the prompt, and a profile row switches', async () => {
  const { app, page } = ctx;
  await scriptDialogs(page, { promptAnswers: [null] });
  await recordCommands(page);
  await pressCtrl(page, 'k');
  await typeQuery(page, 'new prof');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await dialogs(page)).length === 1, { message: 'the prompt' });
  assert.deepEqual((await dialogs(page))[0], { kind: 'prompt', message: 'New profile name:', value: '', paletteOpen: false });
  assert.deepEqual(await sentCommands(page), [], 'a cancelled prompt sends nothing');

  await pressCtrl(page, 'k');
  await typeQuery(page, 'switch zed');
  await page.click('#palette-results > .palette-item');
  await app.waitForConfig((c) => c.activeProfile === 'Zed');
  assert.deepEqual((await sentCommands(page)).map((c) => [c.command, c.args]), [['switch_profile', { name: 'Zed' }]]);
  await waitFor(() => page.evaluate(() => el.profileSelect.value === 'Zed'), { message: 'the select to follow' });
});

test('stream mode hides everything but the essentials, and keeps every control', async () => {
  const { page } = ctx;
  const visibility = () =>
    page.evaluate(() => {
      const shown = (node) => node.offsetParent !== null || getComputedStyle(node).display !== 'none' && node.getClientRects().length > 0;
      const sections = [...document.querySelectorAll('.panel > section, .panel > details')];
      return {
        sections: sections.map((s) => `${(s.querySelector('h2, summary')?.textContent ?? s.querySelector('button')?.textContent).trim().split(' ')[0]}:${shown(s)}`),
        subtitle: shown(document.querySelector('.panel__subtitle')),
        header: [shown(el.btnStreamMode), shown(el.btnOpenPalette)],
        status: shown(el.status),
        button: [el.btnStreamMode.classList.contains('active'), document.body.classList.contains('stream-mode')],
      };
    });
  assert.deepEqual(await visibility(), {
    sections: ['Profile:true', 'Character:true', 'Microphone:true', 'Sensitivity:true', 'Launch:true', 'Advanced:true', 'Emotes:true'],
    subtitle: true, header: [true, true], status: true, button: [false, false],
  });

  await page.click('#btn-stream-mode');
  assert.deepEqual(await visibility(), {
    sections: ['Profile:true', 'Character:false', 'Microphone:false', 'Sensitivity:false', 'Launch:true', 'Advanced:false', 'Emotes:false'],
    subtitle: false, header: [true, true], status: true, button: [true, true],
  });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.panel')).paddingBottom), '12px');
  await saveScreenshot(page, 'control-stream-mode');

  // Hidden controls still follow the broadcasts.
  await ctx.app.invoke('control', 'set_noise_gate', { value: 23 });
  await waitFor(() => page.evaluate(() => el.noiseGateValue.textContent === '23'), { message: 'the hidden label' });

  await pressCtrl(page, 'k');
  await typeQuery(page, 'stream');
  await page.keyboard.press('Enter');
  assert.deepEqual((await visibility()).button, [false, false], 'the palette action turns it off again');
});
