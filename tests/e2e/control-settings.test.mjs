// Control page: settings controls, profiles, emote cards, undo keys and the
// rule that user-typed names are shown as text only.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp, waitFor } from './lib/harness.mjs';
import {
  dialogs,
  recordCommands,
  recordStatus,
  scriptDialogs,
  sentCommands,
  status,
  useControlApp,
  waitForSettings,
  waitForStartupDone,
  waitForStatus,
  waitForStatusWrite,
} from './control-support.mjs';

const XSS_NAME = '<img src=x onerror="window.__xss=1">';

const ctx = useControlApp();

async function openAdvancedSections(page) {
  await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
}

test('each slider and switch sends its command and the native side stores the value', async () => {
  const { app, page } = ctx;
  await openAdvancedSections(page);
  await recordCommands(page);
  const sliders = [
    // [slider id, value, value label, command, sent value, stored value]
    ['frame-interval-slider', '230', '230ms', 'set_frame_interval', 230, (c) => c.frameIntervalMs === 230],
    ['noise-gate-slider', '17', '17', 'set_noise_gate', 17, (c) => c.noiseGateThreshold === 17],
    ['hold-time-slider', '440', '440ms', 'set_hold_time', 440, (c) => c.mouthHoldTimeMs === 440],
    ['opacity-slider', '37', '37%', 'set_character_opacity', 0.37, (c) => Math.abs(c.characterWindow.opacity - 0.37) < 1e-6],
    ['rotation-slider', '-45', '-45°', 'set_rotation', -45, (c) => c.characterWindow.rotationDeg === -45],
    ['physics-intensity-slider', '80', '80%', 'set_physics_intensity', 80, (c) => c.characterWindow.physicsIntensity === 80],
    ['sensitivity-slider', '61', '61', 'set_sensitivity', 61, (c) => c.sensitivityThreshold === 61],
  ];
  for (const [id, value, label, command, sent, stored] of sliders) {
    const shown = await page.evaluate((sliderId, v) => {
      const slider = document.getElementById(sliderId);
      slider.value = v;
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      return slider.closest('.field, .section').querySelector('.section__value').textContent;
    }, id, value);
    assert.equal(shown, label, `${id} writes its value label at once`);
    assert.deepEqual((await sentCommands(page, command)).map((c) => c.args), [{ value: sent }], id);
    await app.waitForConfig((c) => stored(c.profiles.Default));
  }

  const switches = [
    ['agc-enabled', 'set_agc_enabled', (c) => c.agcEnabled === true],
    ['flip-horizontal', 'set_flipped', (c) => c.characterWindow.flipped === true],
    ['shadow-enabled', 'set_shadow_enabled', (c) => c.characterWindow.shadowEnabled === true],
    ['outline-enabled', 'set_outline_enabled', (c) => c.characterWindow.outlineEnabled === true],
    ['physics-enabled', 'set_physics_enabled', (c) => c.characterWindow.physicsEnabled === true],
    ['lock-position', 'set_locked', (c) => c.characterWindow.locked === true],
    ['click-through', 'set_click_through', (c) => c.characterWindow.clickThrough === true],
    ['always-on-top', 'set_always_on_top', (c) => c.characterWindow.alwaysOnTop === false],
  ];
  for (const [id, command, stored] of switches) {
    const before = await page.evaluate((boxId) => document.getElementById(boxId).checked, id);
    await page.click(`#${id}`);
    assert.deepEqual((await sentCommands(page, command)).map((c) => c.args), [{ value: !before }], id);
    await app.waitForConfig((c) => stored(c.profiles.Default));
  }
  // The threshold tile follows the slider: round(61 / 100 * 23) = 14.
  assert.equal(await page.evaluate(() => vuThresholdIndex), 14);
});

test('a slider drag sends one command per step and ends on the last broadcast', async () => {
  const { app, page } = ctx;
  await recordCommands(page);
  await page.evaluate(() => {
    window.__inputs = [];
    el.sensitivitySlider.addEventListener('input', () => window.__inputs.push(Number(el.sensitivitySlider.value)));
  });
  const box = await page.$eval('#sensitivity-slider', (s) => {
    s.scrollIntoView({ block: 'center' });
    const r = s.getBoundingClientRect();
    return { x: r.left, y: r.top + r.height / 2, width: r.width };
  });
  await page.mouse.move(box.x + box.width * 0.2, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.75, box.y, { steps: 12 });
  await page.mouse.up();

  const inputs = await page.evaluate(() => window.__inputs);
  const sent = (await sentCommands(page, 'set_sensitivity')).map((c) => c.args.value);
  assert.ok(inputs.length >= 5, `the drag produced ${inputs.length} input events`);
  assert.deepEqual(sent, inputs, 'one set_sensitivity per input event, with the value of that step');
  const last = inputs[inputs.length - 1];
  await waitForSettings(page, `(s) => s.sensitivityThreshold === ${last}`);
  await app.waitForConfig((c) => c.profiles.Default.sensitivityThreshold === last);
  // Every answer and broadcast has arrived once a later command has answered.
  await app.invoke('control', 'get_settings');
  assert.deepEqual(
    await page.evaluate(() => [el.sensitivitySlider.value, el.sensitivityValue.textContent, vuThresholdIndex]),
    [String(last), String(last), Math.round((last / 100) * 23)],
  );
});

test('undo keys act only while no input field has the focus', async () => {
  const { page } = ctx;
  await recordCommands(page);
  await recordStatus(page);
  await page.focus('#sensitivity-slider');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sensitivity-slider');
  await page.keyboard.down('Control');
  await page.keyboard.press('z');
  await page.keyboard.up('Control');
  assert.deepEqual(await sentCommands(page, 'undo_settings'), [], 'Ctrl+Z in a slider does nothing');

  // Undo and redo reopen the microphone; without one, a "device-error"
  // follows at once, so the status writes are checked, not the last text.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.down('Control');
  await page.keyboard.press('z');
  await page.keyboard.up('Control');
  assert.deepEqual(await waitForStatusWrite(page, '● Undone'), { mode: 'listening', text: '● Undone' });

  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Z');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  assert.deepEqual(await waitForStatusWrite(page, '● Redone'), { mode: 'listening', text: '● Redone' });
  assert.deepEqual((await sentCommands(page)).map((c) => c.command).filter((c) => /_settings$/.test(c)),
    ['undo_settings', 'redo_settings']);

  // Empty the history, then the key reports the refusal as a notice.
  await waitFor(
    () => page.evaluate(async () => { await runUndo(); return el.statusText.textContent === 'Nothing to undo.'; }),
    { timeoutMs: 15000, message: 'the undo history to run out' },
  );
  await recordStatus(page);
  await page.keyboard.down('Meta');
  await page.keyboard.press('z');
  await page.keyboard.up('Meta');
  assert.deepEqual(await waitForStatusWrite(page, 'Nothing to undo.'), { mode: 'idle', text: 'Nothing to undo.' });
  assert.deepEqual(await status(page), { text: 'Nothing to undo.', className: 'status status--idle' });
});

test('profiles are created through the prompt, switched, and deleted only after a yes', async () => {
  const { app, page } = ctx;
  await recordCommands(page);
  await scriptDialogs(page, { promptAnswers: [null, '   ', '  Work  '] });
  for (let i = 0; i < 3; i++) await page.click('#btn-new-profile');
  await waitFor(() => page.evaluate(() => el.profileSelect.value === 'Work'), { message: 'Work to be active' });
  assert.deepEqual((await sentCommands(page, 'create_profile')).map((c) => c.args), [{ name: 'Work' }]);
  assert.deepEqual((await dialogs(page)).map((d) => [d.message, d.value]), Array(3).fill(['New profile name:', '']));
  assert.deepEqual(
    await page.evaluate(() => [[...el.profileSelect.options].map((o) => o.text), el.btnDeleteProfile.disabled, el.btnDeleteProfile.style.opacity]),
    [['Default', 'Work'], false, '1'],
  );

  await page.select('#profile-select', 'Default');
  await app.waitForConfig((c) => c.activeProfile === 'Default');
  await page.select('#profile-select', 'Work');
  await app.waitForConfig((c) => c.activeProfile === 'Work');

  await scriptDialogs(page, { confirmAnswers: [false, true] });
  await page.click('#btn-delete-profile');
  assert.deepEqual(await sentCommands(page, 'delete_profile'), [], 'a no sends nothing');
  await page.click('#btn-delete-profile');
  assert.deepEqual((await dialogs(page)).map((d) => d.message), Array(2).fill('Delete profile "Work"? This can\'t be undone.'));
  assert.deepEqual((await sentCommands(page, 'delete_profile')).map((c) => c.args), [{ name: 'Work' }]);
  await waitFor(() => page.evaluate(() => el.profileSelect.options.length === 1), { message: 'Work to be gone' });
  assert.deepEqual(await page.evaluate(() => [el.btnDeleteProfile.disabled, el.btnDeleteProfile.style.opacity]), [true, '0.4']);
});

test('emote cards send their commands and show the test refusal', async () => {
  const { app, page } = ctx;
  await openAdvancedSections(page);
  await recordCommands(page);
  await page.click('#btn-add-emote');
  await waitFor(() => page.evaluate(() => document.querySelectorAll('.emote-card').length === 1), { message: 'a card' });
  const { id } = (await app.invoke('control', 'get_settings')).emotes[0];
  const card = await page.evaluate(() => {
    const c = document.querySelector('.emote-card');
    return {
      name: c.querySelector('.emote-card__name').value,
      duration: [c.querySelector('.emote-card__row .slider').value, c.querySelector('.emote-card__duration').textContent],
      hotkey: c.querySelector('.emote-card__hotkey').value,
      hotkeyOptions: [...c.querySelector('.emote-card__hotkey').options].map((o) => o.text).join(','),
    };
  });
  assert.deepEqual(card, { name: 'New Emote', duration: ['1500', '1500ms'], hotkey: '',
    hotkeyOptions: 'None,1,2,3,4,5,6,7,8,9' });

  await page.select('.emote-card__hotkey', '4');
  await waitForSettings(page, '(s) => s.emotes[0].hotkeyDigit === 4');
  await page.select('.emote-card__hotkey', '');
  await waitForSettings(page, '(s) => s.emotes[0].hotkeyDigit === null');
  await page.$eval('.emote-card__row .slider', (s) => { s.value = '2700'; s.dispatchEvent(new Event('input', { bubbles: true })); });
  await waitForSettings(page, '(s) => s.emotes[0].durationMs === 2700');
  assert.deepEqual(
    (await sentCommands(page)).filter((c) => c.command.startsWith('set_emote')).map((c) => [c.command, c.args]),
    [
      ['set_emote_hotkey', { id, hotkeyDigit: 4 }],
      ['set_emote_hotkey', { id, hotkeyDigit: null }],
      ['set_emote_duration', { id, durationMs: 2700 }],
    ],
  );

  await page.click('.emote-card .btn--primary');
  assert.deepEqual(await waitForStatus(page, 'This emote has no images yet.'), {
    text: 'This emote has no images yet.', className: 'status status--error' });

  // A blank name stores nothing; the field keeps what was typed.
  await page.$eval('.emote-card__name', (input) => { input.value = '   '; input.dispatchEvent(new Event('change')); });
  await waitFor(async () => (await sentCommands(page, 'rename_emote')).length === 1, { message: 'the rename' });
  await app.invoke('control', 'get_settings');
  assert.equal(await page.$eval('.emote-card__name', (i) => i.value), '   ');
  assert.equal((await app.invoke('control', 'get_settings')).emotes[0].name, 'New Emote');

  await scriptDialogs(page, { confirmAnswers: [false, true] });
  await page.click('.emote-card .btn--icon');
  assert.deepEqual(await sentCommands(page, 'delete_emote'), []);
  await page.click('.emote-card .btn--icon');
  assert.deepEqual((await dialogs(page)).map((d) => d.message), Array(2).fill('Delete emote "New Emote"?'));
  await waitFor(() => page.evaluate(() => document.querySelectorAll('.emote-card').length === 0), { message: 'the card to go' });
});

test('names typed by the user are shown as text everywhere and run nothing', async () => {
  const { app, page } = ctx;
  await openAdvancedSections(page);
  await scriptDialogs(page, { promptAnswers: [XSS_NAME], confirmAnswers: [false] });
  await page.click('#btn-new-profile');
  await waitFor(() => page.evaluate((n) => el.profileSelect.value === n, XSS_NAME), { message: 'the new profile' });

  await page.click('#btn-add-emote');
  await waitFor(() => page.evaluate(() => document.querySelectorAll('.emote-card').length === 1), { message: 'a card' });
  await page.$eval('.emote-card__name', (input) => { input.value = ''; });
  await page.type('.emote-card__name', XSS_NAME);
  await page.keyboard.press('Tab'); // commits the edit: "change"
  await waitForSettings(page, `(s) => s.emotes.length === 1 && s.emotes[0].name === ${JSON.stringify(XSS_NAME)}`);
  await page.click('.emote-card .btn--icon');

  await page.evaluate(() => openPalette());
  const shown = await page.evaluate(() => ({
    option: el.profileSelect.selectedOptions[0].text,
    card: document.querySelector('.emote-card__name').value,
    rows: [...document.querySelectorAll('.palette-item__label')].map((l) => l.textContent).slice(-3),
    images: document.querySelectorAll('img').length,
    xss: window.__xss === undefined ? 'not run' : String(window.__xss),
  }));
  await page.evaluate(() => closePalette());
  assert.deepEqual(shown, {
    option: XSS_NAME,
    card: XSS_NAME,
    // Profile names sort by their bytes, so '<' comes before 'D'.
    rows: [`Switch to profile: ${XSS_NAME}`, 'Switch to profile: Default', `Fire emote: ${XSS_NAME}`],
    images: 0,
    xss: 'not run',
  });
  assert.deepEqual((await dialogs(page)).filter((d) => d.kind === 'confirm').map((d) => d.message), [`Delete emote "${XSS_NAME}"?`]);
  const config = app.readConfig();
  assert.ok(Object.keys(config.profiles).includes(XSS_NAME));
});

test('stored values outside a control\'s range show at its end with the stored number', async (t) => {
  const app = await startApp(t, {
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          sensitivityThreshold: 150,
          microphoneDeviceId: 'Ghost microphone',
          characterWindow: { opacity: 0.05, rotationDeg: -90.5, physicsIntensity: 12.5 },
          emotes: [{ id: 'emote_1', name: 'Wave', framePaths: [], durationMs: 1550, hotkeyDigit: 0 }],
        },
      },
    },
  });
  const page = await app.page('control');
  await waitForStartupDone(page);
  const view = await page.evaluate(() => ({
    sensitivity: [el.sensitivitySlider.value, el.sensitivityValue.textContent],
    opacity: [el.opacitySlider.value, el.opacityValue.textContent],
    rotation: [el.rotationSlider.value, el.rotationValue.textContent],
    intensity: [el.physicsIntensitySlider.value, el.physicsIntensityValue.textContent],
    threshold: [...document.querySelectorAll('.vu-tile.is-threshold')].length,
    duration: [document.querySelector('.emote-card__row .slider').value, document.querySelector('.emote-card__duration').textContent],
    hotkey: [document.querySelector('.emote-card__hotkey').value, document.querySelector('.emote-card__hotkey').selectedIndex],
    mic: el.micSelect.value,
  }));
  assert.deepEqual(view, {
    sensitivity: ['100', '150'],
    opacity: ['10', '5%'],
    rotation: ['-90', '-90°'],
    intensity: ['13', '13%'],
    threshold: 0,
    duration: ['1600', '1550ms'],
    hotkey: ['', -1],
    mic: '',
  });
});
