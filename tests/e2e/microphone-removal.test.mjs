// Two microphones on the virtual sound server: the chosen one is removed while
// the other, the server's default, carries a loud tone. The program reports
// the loss once and at once, and nothing of the other microphone's sound
// reaches the pages until a microphone is chosen again.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startDesktop, waitFor } from './lib/harness.mjs';
import { status, waitForStartupDone, waitForStatus } from './control-support.mjs';

const FIRST = 'Glimmerkite Virtual Microphone';
const SECOND = 'Glimmerkite Second Microphone';
const ROUNDS = 3;
// The loss reaches the page a few ms after the removal here. The bound is
// counted from the start of the command that removes the microphone (whose own
// start-up is included) and leaves room for a slow, loaded machine.
const REPORT_BOUND_MS = 250;
// How long the pages are watched after the removal while the tone plays on.
const WATCH_MS = 500;

let desktop;
let app;
let page;

const now = () => performance.timeOrigin + performance.now();

before(async () => {
  desktop = await startDesktop(null, { mic: true });
  desktop.mic.addSecondSource();
  const tone = path.join(desktop.tmp, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', tone, 'synth', '120', 'sine', '440', 'vol', '0.5']);
  desktop.mic.playSecond(tone);
  app = await desktop.launchApp();
  page = await app.page('control');
  await waitForStartupDone(page);
  // Every audio event with the page's wall-clock time of arrival.
  await page.evaluate(async () => {
    window.__audioEvents = [];
    for (const name of ['device-error', 'state-changed', 'volume-level']) {
      await window.glimmerkite.listen(name, (e) => {
        const at = performance.timeOrigin + performance.now();
        window.__audioEvents.push({ event: e.event, payload: e.payload, at });
      });
    }
  });
});

after(async () => {
  if (desktop) await desktop.stop();
});

// The audio events that reached the page at or after `since` (ms, wall clock).
const audioEvents = (since = 0) =>
  page.evaluate((t) => window.__audioEvents.filter((e) => e.at >= t), since);

// Waits (bounded) for the first such event named `name` whose payload
// satisfies `predicate`; answers it.
const waitForAudioEvent = (since, name, predicate, message) =>
  waitFor(async () => (await audioEvents(since)).find((e) => e.event === name && predicate(e.payload)), {
    timeoutMs: 15000, message });

async function microphones() {
  return (await app.invoke('control', 'list_microphones')).map((m) => m.name);
}

test('removing the chosen microphone reports one disconnect at once and lets nothing of another through', async () => {
  // The tone on the default (second) microphone is heard before anything else
  // (its first state change may have come before the page listened).
  await waitForAudioEvent(0, 'volume-level', (p) => p.level > 50, 'the tone on the second microphone');

  for (let round = 1; round <= ROUNDS; round++) {
    if (round > 1) {
      desktop.mic.addSource();
      desktop.mic.pactl('set-default-source', 'glimmerkite_mic2');
    }
    await waitFor(async () => (await microphones()).includes(FIRST), { message: 'the first microphone listed' });
    assert.deepEqual((await microphones()).sort(), [FIRST, SECOND].sort());

    // Choose the first (silent) microphone; its stream runs once it reports
    // a level of 0.
    const chosenAt = now();
    await app.invoke('control', 'set_microphone', { id: FIRST });
    await waitForAudioEvent(chosenAt, 'volume-level', (p) => p.level === 0, 'silence from the chosen microphone');

    const module = desktop.mic.pactl('list', 'short', 'modules').split('\n')
      .find((line) => line.includes('source_name=glimmerkite_mic '))?.split('\t')[0];
    assert.ok(module, 'the first microphone is a module of the server');
    const unloadStarted = now();
    const unloaded = spawnSync('pactl', ['unload-module', module], { env: desktop.mic.env, timeout: 10000 });
    const unloadReturned = now();
    assert.equal(unloaded.status, 0);

    const error = await waitForAudioEvent(unloadStarted, 'device-error', () => true, 'the disconnect');
    // The program keeps answering commands while the tone plays on.
    while (now() - unloadReturned < WATCH_MS) {
      assert.equal((await app.invoke('control', 'get_settings')).microphoneDeviceId, FIRST);
    }
    console.log(`round ${round}: "disconnected" in the page ${(error.at - unloadStarted).toFixed(1)} ms after the ` +
      `unload command started, ${(error.at - unloadReturned).toFixed(1)} ms after it returned`);
    const after = await audioEvents(unloadStarted);
    assert.deepEqual(after.filter((e) => e.event === 'device-error').map((e) => e.payload),
      [{ reason: 'disconnected' }]);
    assert.deepEqual(after.filter((e) => e.event === 'state-changed'), [], 'no state change after the removal');
    assert.deepEqual(after.filter((e) => e.event === 'volume-level' && e.payload.level !== 0), [],
      'no level of the other microphone after the removal');
    assert.deepEqual(await status(page), { text: 'Microphone disconnected.', className: 'status status--error' });

    assert.ok(error.at - unloadStarted <= REPORT_BOUND_MS,
      `the disconnect came ${(error.at - unloadStarted).toFixed(1)} ms after the removal started`);
  }

  // One line of the program's own per removal, and nothing of the sound
  // server's client library.
  const lines = app.output.split('\n');
  assert.deepEqual(lines.filter((l) => l.startsWith('Audio stream error: ')),
    Array(ROUNDS).fill('Audio stream error: the audio device was removed'));
  assert.deepEqual(lines.filter((l) => /pa_\w+\(|pulse/i.test(l)), []);
});

test('choosing a microphone after the disconnect captures again', async () => {
  const chosenAt = now();
  await app.invoke('control', 'set_microphone', { id: SECOND });
  // The new stream starts idle and turns to talking on the tone.
  await waitForAudioEvent(chosenAt, 'state-changed', (p) => p.state === 'talking', 'the second microphone\'s tone');
  await waitForAudioEvent(chosenAt, 'volume-level', (p) => p.level > 50, "the tone's level");
  await waitForStatus(page, '● Talking');
  assert.equal((await app.invoke('control', 'get_settings')).microphoneDeviceId, SECOND);
});
