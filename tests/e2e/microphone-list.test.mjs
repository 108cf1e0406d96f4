// The control page's microphone list against the virtual sound server: it
// follows microphones that come and go and a server that is replaced, and it
// is answered at once while the server answers nothing (stopped with
// SIGSTOP), with the list the server last gave.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startDesktop, waitFor } from './lib/harness.mjs';
import { waitForStartupDone } from './control-support.mjs';

const FIRST = 'Glimmerkite Virtual Microphone';
const SECOND = 'Glimmerkite Second Microphone';
// The longest the page may wait for the list while the server is stopped.
// The fault this catches is a wait for the server, which lasts the 2 s that
// the program gives a server to answer. The answer itself is a bridge round
// trip, about a millisecond here but a few hundred on a loaded machine (CI
// runs on two slow cores); 500 ms leaves room for that and stays four times
// below the fault.
const ANSWER_BOUND_MS = 500;
const LISTINGS_WHILE_STOPPED = 5;

let desktop;
let app;
let page;

const now = () => performance.timeOrigin + performance.now();

before(async () => {
  desktop = await startDesktop(null, { mic: true });
  app = await desktop.launchApp();
  page = await app.page('control');
  await waitForStartupDone(page);
});

after(async () => {
  if (desktop) await desktop.stop();
});

// list_microphones from the control page: the names, and the round trip
// measured in the page.
const timedListing = () =>
  page.evaluate(async () => {
    const started = performance.now();
    const reply = await window.glimmerkite.invoke('list_microphones');
    return { names: reply.map((m) => m.name), ms: performance.now() - started };
  });

// Waits (bounded) until the list is exactly `names`; answers the time taken.
async function waitForListing(names, message) {
  const started = now();
  await waitFor(async () => JSON.stringify((await timedListing()).names) === JSON.stringify(names), {
    timeoutMs: 10000, intervalMs: 5, message });
  return now() - started;
}

// Lists a few times with the sound server stopped (resumed however this
// ends); each answer holds `names` and comes within the bound.
async function expectAnsweredWhileStopped(names) {
  const pid = desktop.mic.serverPid();
  process.kill(pid, 'SIGSTOP');
  const listings = [];
  try {
    for (let i = 0; i < LISTINGS_WHILE_STOPPED; i++) listings.push(await timedListing());
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  const slowest = Math.max(...listings.map((l) => l.ms));
  console.log(`  with the server stopped: ${LISTINGS_WHILE_STOPPED} listings, the slowest ${slowest.toFixed(2)} ms`);
  for (const listing of listings) assert.deepEqual(listing.names, names);
  assert.ok(slowest < ANSWER_BOUND_MS, `a listing with the server stopped took ${slowest.toFixed(1)} ms`);
}

test('a microphone added or removed shows in the next answers, which never wait for the server', async () => {
  assert.deepEqual((await timedListing()).names, [FIRST]);
  const steps = [
    { change: 'added', act: () => desktop.mic.addSecondSource(), names: [FIRST, SECOND] },
    { change: 'removed', act: () => desktop.mic.removeSecondSource(), names: [FIRST] },
  ];
  for (const { change, act, names } of steps) {
    act();
    const ms = await waitForListing(names, `the microphone ${change} in the list`);
    console.log(`a microphone ${change}: in the list ${ms.toFixed(1)} ms after the command returned`);
    await expectAnsweredWhileStopped(names);
  }
});

test('the list empties when the server goes and follows a new one on the same socket', async () => {
  desktop.mic.run('stop');
  await waitForListing([], 'an empty list without a server');
  desktop.mic.run('start');
  const ms = await waitForListing([FIRST], "the new server's microphone");
  console.log(`new server: its microphone in the list ${ms.toFixed(1)} ms after the start command returned`);
  desktop.mic.addSecondSource();
  await waitForListing([FIRST, SECOND], "the new server's second microphone");
  await expectAnsweredWhileStopped([FIRST, SECOND]);

  // Nothing of the sound server's client library reaches the program's output.
  assert.deepEqual(app.output.split('\n').filter((l) => /pa_\w+\(|pulse/i.test(l)), []);
});
