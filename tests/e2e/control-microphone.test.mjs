// Control page with a real (virtual) microphone: the start-up status, the
// launch button, and the meter and status driven by the native side's own
// "volume-level" and "state-changed" broadcasts while sound plays.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { REPO_ROOT, delay, makePng, startDesktop, waitFor } from './lib/harness.mjs';
import { recordCommands, saveScreenshot, sentCommands, status, waitForStartupDone } from './control-support.mjs';

const MIC_SCRIPT = path.join(REPO_ROOT, 'scripts', 'virtual-mic.sh');
let desktop;
let micEnv;
let app;
let page;

function mic(...args) {
  const result = spawnSync('bash', [MIC_SCRIPT, ...args], { env: micEnv, encoding: 'utf8', timeout: 30000 });
  if (result.status !== 0) throw new Error(`virtual-mic.sh ${args.join(' ')} failed: ${result.stderr}`);
  return result.stdout;
}

before(async () => {
  desktop = await startDesktop(null);
  micEnv = { ...desktop.env, GK_VIRTUAL_MIC_DIR: path.join(desktop.tmp, 'mic') };
  delete micEnv.PULSE_SERVER;
  const pulseServer = /^PULSE_SERVER=(.*)$/m.exec(mic('start'))[1];
  app = await desktop.launchApp({ env: { PULSE_SERVER: pulseServer } });
  page = await app.page('control');
  await waitForStartupDone(page);
});

after(async () => {
  try {
    if (desktop) await desktop.stop();
  } finally {
    if (micEnv) mic('stop');
  }
});

test('with a microphone the start-up ends listening and launching needs both frame lists', async () => {
  assert.deepEqual(await status(page), { text: '● Listening', className: 'status status--listening' });
  assert.deepEqual(
    await page.evaluate(() => [[...el.micSelect.options].map((o) => o.text), el.micSelect.selectedIndex, el.btnLaunch.disabled]),
    [['Glimmerkite Virtual Microphone'], 0, true],
  );
  const dir = path.join(desktop.tmp, 'images');
  await app.invoke('control', 'append_idle_frame', { path: makePng(path.join(dir, 'idle.png'), { width: 64, height: 64, color: 'green' }) });
  await waitFor(() => page.evaluate(() => el.btnLaunch.disabled), { message: 'still no talking frame' });
  await app.invoke('control', 'append_talking_frame', { path: makePng(path.join(dir, 'talk.png'), { width: 64, height: 64, color: 'blue' }) });
  await waitFor(() => page.evaluate(() => !el.btnLaunch.disabled && el.btnLaunch.style.opacity === '1'), {
    message: 'the launch button to be enabled' });

  await recordCommands(page);
  await page.click('#btn-launch');
  await app.waitForMapState('character', 'IsViewable', 'the character window to show');
  assert.deepEqual((await sentCommands(page)).map((c) => c.command), ['launch_character']);
  assert.notEqual((await status(page)).className, 'status status--error');
  await saveScreenshot(page, 'control-ready');

  await page.click('#btn-hide');
  await waitFor(async () => (await app.windowInfo('character')).mapState !== 'IsViewable', {
    message: 'the character window to hide' });
});

test('sound on the microphone drives the meter, the waveform and the status line', async () => {
  const tone = path.join(desktop.tmp, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', tone, 'synth', '2.5', 'sine', '440', 'vol', '0.9']);
  await page.evaluate(() => {
    window.__statusTexts = [];
    new MutationObserver(() => window.__statusTexts.push(el.statusText.textContent))
      .observe(el.statusText, { childList: true, characterData: true, subtree: true });
    window.__maxLit = 0;
    window.__maxLevel = 0;
    new MutationObserver(() => {
      window.__maxLit = Math.max(window.__maxLit, document.querySelectorAll('.vu-tile.is-lit').length);
      window.__maxLevel = Math.max(window.__maxLevel, ...waveformHistory);
    }).observe(el.vuMeter, { attributes: true, subtree: true, attributeFilter: ['class'] });
  });
  mic('play', tone);
  await waitFor(() => page.evaluate(() => window.__statusTexts.includes('● Talking')), {
    timeoutMs: 10000, message: 'the talking state' });
  await waitFor(() => page.evaluate(() => window.__statusTexts.at(-1) === '● Listening'), {
    timeoutMs: 10000, message: 'the idle state after the tone' });
  const seen = await page.evaluate(() => ({ lit: window.__maxLit, level: window.__maxLevel }));
  assert.ok(seen.lit >= 8, `a loud tone lights the meter past the threshold tile (${seen.lit} tiles)`);
  assert.ok(seen.level > 35, `the waveform holds the reported levels (${seen.level})`);
});

// A sound server that answers only after the program has started, as one that
// is still coming up at login (socket-activated) or on a loaded machine: held
// with SIGSTOP from just before the start until half a second after the page
// has asked for the microphones (and at least 1.5 s after the start). The
// page still lists the microphone and ends its start-up listening, ready to
// launch. On a desktop and server of its own: stopping the server stalls
// every stream on it.
test('a sound server that answers late at start still gives the page its microphone', async (t) => {
  const HOLD_AT_LEAST_MS = 1500;
  // Well within the 2 s that the program waits for a first answer.
  const HOLD_AFTER_ASKING_MS = 500;
  const late = await startDesktop(t, { mic: true });
  const frame = (name, color) => makePng(path.join(late.tmp, 'images', name), { width: 64, height: 64, color });
  const config = {
    activeProfile: 'Default',
    profiles: { Default: { idleFrames: [frame('idle.png', 'green')], talkingFrames: [frame('talk.png', 'blue')] } },
  };
  const pid = late.mic.serverPid();
  process.kill(pid, 'SIGSTOP');
  const started = Date.now();
  let lateApp;
  let page;
  let askedAt;
  let resumedAt;
  try {
    lateApp = await late.launchApp({ config, waitForPages: false });
    page = await lateApp.page('control');
    // The start-up fills the profile list, then asks for the microphones in
    // the same task: once the list shows, the question is on its way.
    await waitFor(() => page.evaluate(() => el.profileSelect.options.length > 0), {
      timeoutMs: 15000, intervalMs: 5, message: 'the page to ask for the microphones' });
    askedAt = Date.now();
    await page.evaluate(() => {
      window.__micsListedAt = null;
      new MutationObserver(() => { window.__micsListedAt ??= Date.now(); }).observe(el.micSelect, { childList: true });
    });
    await delay(Math.max(HOLD_AFTER_ASKING_MS, started + HOLD_AT_LEAST_MS - Date.now()));
  } finally {
    resumedAt = Date.now();
    process.kill(pid, 'SIGCONT');
  }
  await waitForStartupDone(page);
  const listedAt = await page.evaluate(() => window.__micsListedAt);
  console.log(`  asked ${askedAt - started} ms after the start, server resumed after ${resumedAt - started} ms, ` +
    `microphones listed ${listedAt === null ? 'before the observer' : `${listedAt - resumedAt} ms after the resume`}`);
  assert.deepEqual(
    await page.evaluate(() => ({
      options: [...el.micSelect.options].map((o) => [o.text, o.value]),
      selected: el.micSelect.value,
      launchDisabled: el.btnLaunch.disabled,
    })),
    {
      options: [['Glimmerkite Virtual Microphone', 'Glimmerkite Virtual Microphone']],
      selected: 'Glimmerkite Virtual Microphone',
      launchDisabled: false,
    },
  );
  assert.deepEqual(await status(page), { text: '● Listening', className: 'status status--listening' });
});

// Runs last: it takes the microphone away.
test('a microphone that goes away is reported and the program keeps working', async () => {
  mic('remove-source');
  await waitFor(async () => (await status(page)).text === 'Microphone disconnected.', {
    timeoutMs: 15000, message: 'the disconnect on the status line' });
  assert.equal((await status(page)).className, 'status status--error');
  // Commands are still answered while the device is gone.
  const settings = await app.invoke('control', 'get_settings');
  assert.equal(settings.sensitivityThreshold, 35);

  // Reopening with no source at all reports that there is no device.
  await app.invoke('control', 'set_microphone', { id: 'Glimmerkite Virtual Microphone' });
  await waitFor(async () => (await status(page)).text === 'No microphone detected.', {
    timeoutMs: 15000, message: 'no device on the status line' });
  assert.equal((await app.invoke('control', 'get_settings')).microphoneDeviceId, 'Glimmerkite Virtual Microphone');
});
