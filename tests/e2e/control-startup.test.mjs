// Control page: start-up, retries, microphone list, launch rule and status line.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { makePng } from './lib/harness.mjs';
import {
  deliver,
  recordCommands,
  saveScreenshot,
  sentCommands,
  status,
  useControlApp,
  waitForSettings,
} from './control-support.mjs';

const STATE_TEXT =
  'state not managed for field `state` on command `get_settings`. You must call `.manage()` before using this command';

// The desktop of these tests has no sound server, so no microphone is listed.
const ctx = useControlApp();

test('start-up without a microphone renders the defaults and disallows launching', async () => {
  const { page } = ctx;
  assert.deepEqual(await status(page), { text: 'No microphone detected.', className: 'status status--error' });
  const view = await page.evaluate(() => ({
    micOptions: [...el.micSelect.options].map((o) => [o.text, o.value]),
    launchDisabled: el.btnLaunch.disabled,
    launchOpacity: el.btnLaunch.style.opacity,
    profiles: [...el.profileSelect.options].map((o) => o.value),
    activeProfile: el.profileSelect.value,
    deleteDisabled: el.btnDeleteProfile.disabled,
    deleteOpacity: el.btnDeleteProfile.style.opacity,
    sensitivity: [el.sensitivitySlider.value, el.sensitivityValue.textContent],
    frameInterval: [el.frameIntervalSlider.value, el.frameIntervalValue.textContent],
    opacity: [el.opacitySlider.value, el.opacityValue.textContent],
    intensity: [el.physicsIntensitySlider.value, el.physicsIntensityValue.textContent],
    alwaysOnTop: el.alwaysOnTop.checked,
    bands: [...document.querySelectorAll('.vu-tile')].map((t) => t.dataset.band[0]).join(''),
    thresholdTiles: [...document.querySelectorAll('.vu-tile')]
      .map((t, i) => (t.classList.contains('is-threshold') ? i : -1))
      .filter((i) => i >= 0),
    editorHidden: el.editorOverlay.classList.contains('hidden'),
    paletteHidden: el.paletteOverlay.classList.contains('hidden'),
  }));
  assert.deepEqual(view, {
    micOptions: [['No microphone detected.', '']],
    launchDisabled: true,
    launchOpacity: '0.5',
    profiles: ['Default'],
    activeProfile: 'Default',
    deleteDisabled: true,
    deleteOpacity: '0.4',
    sensitivity: ['35', '35'],
    frameInterval: ['150', '150ms'],
    opacity: ['100', '100%'],
    intensity: ['50', '50%'],
    alwaysOnTop: true,
    bands: 'llllllllllllmmmmmmmmhhhh',
    thresholdTiles: [8],
    editorHidden: true,
    paletteHidden: true,
  });
  await saveScreenshot(page, 'control-default');

  // With no server at all the list is empty at once, as at start: the program
  // waits only for a server that is there but slow. The fault this catches is
  // a wait of the 2 s such a server is given; a round trip takes about a
  // millisecond, a few hundred at most on a loaded machine.
  const listing = await page.evaluate(async () => {
    const started = performance.now();
    const reply = await window.glimmerkite.invoke('list_microphones');
    return { reply, ms: performance.now() - started };
  });
  console.log(`  listing with no sound server: ${listing.ms.toFixed(2)} ms`);
  assert.deepEqual(listing.reply, []);
  assert.ok(listing.ms < 500, `listing with no sound server took ${listing.ms.toFixed(1)} ms`);
});

test('invokeWithRetry retries only the "state not managed" refusal', async () => {
  const cases = [
    { name: 'refused three times, then answered', refusals: [STATE_TEXT, STATE_TEXT, STATE_TEXT], args: [],
      expect: { ok: true, value: 'answer', calls: 4, waits: [100, 100, 100] } },
    { name: 'refused every time', refusals: Array(12).fill(STATE_TEXT), args: [],
      expect: { ok: false, value: STATE_TEXT, calls: 10, waits: Array(9).fill(100) } },
    { name: 'another refusal text', refusals: ['Command get_settings not found'], args: [],
      expect: { ok: false, value: 'Command get_settings not found', calls: 1, waits: [] } },
    { name: 'a refusal that is not a text', refusals: [{ message: 'state not managed' }], args: [],
      expect: { ok: false, value: 'state not managed', calls: 1, waits: [] } },
    { name: 'own attempts and delay', refusals: Array(5).fill(STATE_TEXT), args: [3, 7],
      expect: { ok: false, value: STATE_TEXT, calls: 3, waits: [7, 7] } },
  ];
  for (const c of cases) {
    const result = await ctx.page.evaluate(async ({ refusals, args }) => {
      const realInvoke = window.invoke;
      const realDelay = window.delay;
      const waits = [];
      let calls = 0;
      // A fake clock: waits are recorded and pass at once.
      window.delay = (ms) => { waits.push(ms); return Promise.resolve(); };
      window.invoke = () => {
        calls++;
        const refusal = refusals.shift();
        if (refusal === undefined) return Promise.resolve('answer');
        return Promise.reject(typeof refusal === 'string' ? refusal : new Error(refusal.message));
      };
      try {
        const value = await invokeWithRetry('get_settings', {}, ...args);
        return { ok: true, value, calls, waits };
      } catch (err) {
        return { ok: false, value: typeof err === 'string' ? err : err.message, calls, waits };
      } finally {
        window.invoke = realInvoke;
        window.delay = realDelay;
      }
    }, c);
    assert.deepEqual(result, c.expect, c.name);
  }
});

test('start-up goes through the "state not managed" window and stops silently on other refusals', async () => {
  const { page } = ctx;
  const outcome = await page.evaluate(async (stateText) => {
    const realInvoke = window.invoke;
    const sent = [];
    let refusalsLeft = 2;
    window.invoke = (command, args) => {
      sent.push(command);
      if (command === 'get_settings' && refusalsLeft > 0) {
        refusalsLeft--;
        return Promise.reject(stateText);
      }
      return realInvoke(command, args);
    };
    try {
      await init();
    } finally {
      window.invoke = realInvoke;
    }
    return { sent, status: el.statusText.textContent, profiles: el.profileSelect.options.length };
  }, STATE_TEXT);
  assert.deepEqual(outcome, {
    sent: ['get_settings', 'get_settings', 'get_settings', 'list_profiles', 'list_microphones'],
    status: 'No microphone detected.',
    profiles: 1,
  });

  const stopped = await page.evaluate(async () => {
    const realInvoke = window.invoke;
    const sent = [];
    window.invoke = (command) => {
      sent.push(command);
      return Promise.reject('Command get_settings not found');
    };
    try {
      await init();
    } finally {
      window.invoke = realInvoke;
    }
    return { sent, status: el.statusText.textContent, className: el.status.className };
  });
  assert.deepEqual(stopped, { sent: ['get_settings'], status: 'Starting up…', className: 'status status--idle' });
});

test('the launch rule names the first missing piece and sends nothing', async () => {
  const { app, page } = ctx;
  await recordCommands(page);
  const dir = path.join(app.desktop.tmp, 'frames-in');
  const idle = makePng(path.join(dir, 'idle.png'), { width: 16, height: 16, color: 'green' });
  const talking = makePng(path.join(dir, 'talking.png'), { width: 16, height: 16, color: 'blue' });

  // Until the start-up has decided, the button is enabled; a click must then
  // explain what is missing.
  const clickEnabledLaunch = () =>
    page.evaluate(() => {
      el.btnLaunch.disabled = false;
      el.btnLaunch.click();
      return { text: el.statusText.textContent, className: el.status.className };
    });

  assert.deepEqual(await clickEnabledLaunch(), {
    text: 'Please add at least one idle frame.', className: 'status status--error' });

  await app.invoke('control', 'append_idle_frame', { path: idle });
  await waitForSettings(page, '(s) => s.idleFrames.length === 1');
  assert.equal(await page.evaluate(() => el.btnLaunch.disabled), true);
  assert.deepEqual(await clickEnabledLaunch(), {
    text: 'Please add at least one talking frame.', className: 'status status--error' });

  await app.invoke('control', 'append_talking_frame', { path: talking });
  await waitForSettings(page, '(s) => s.talkingFrames.length === 1');
  assert.deepEqual(
    await page.evaluate(() => [el.btnLaunch.disabled, el.btnLaunch.style.opacity]),
    [true, '0.5'],
    'no microphone, so launching stays disallowed',
  );
  assert.deepEqual(await clickEnabledLaunch(), {
    text: 'No microphone detected.', className: 'status status--error' });

  assert.deepEqual(await sentCommands(page, 'launch_character'), []);
  // Clean up for the tests below.
  await app.invoke('control', 'remove_idle_frame', { index: 0 });
  await app.invoke('control', 'remove_talking_frame', { index: 0 });
  await waitForSettings(page, '(s) => s.idleFrames.length === 0 && s.talkingFrames.length === 0');
});

test('talking state and device errors reach the status line', async () => {
  const { page } = ctx;
  const cases = [
    ['state-changed', { state: 'talking', timestampMs: 1 }, 'status status--listening', '● Talking'],
    ['state-changed', { state: 'idle', timestampMs: 2 }, 'status status--listening', '● Listening'],
    ['device-error', { reason: 'disconnected' }, 'status status--error', 'Microphone disconnected.'],
    ['state-changed', { state: 'talking', timestampMs: 3 }, 'status status--listening', '● Talking'],
    ['device-error', { reason: 'no-device' }, 'status status--error', 'No microphone detected.'],
  ];
  for (const [name, payload, className, text] of cases) {
    await deliver(page, name, [payload]);
    assert.deepEqual(await status(page), { text, className }, `${name} ${JSON.stringify(payload)}`);
  }
});

test('a stored microphone that is not listed leaves the select without a choice', async () => {
  const { app, page } = ctx;
  await app.invoke('control', 'set_microphone', { id: 'Ghost microphone' });
  await waitForSettings(page, "(s) => s.microphoneDeviceId === 'Ghost microphone'");
  assert.deepEqual(
    await page.evaluate(() => [el.micSelect.value, el.micSelect.options.length]),
    ['', 1],
  );
});
