// Figures for microphone capture, printed, never asserted, for one or more
// builds of the program, measured in interleaved rounds (A, B, A, B, ...) on
// one headless desktop with the virtual microphone:
//   - onset at the microphone to "state-changed" (talking) in the control
//     page: short tone bursts are played into the microphone; a reference
//     recorder on the same source (parec, 10 ms fragments, as the program
//     asks for) timestamps each burst's first sample, and the page timestamps
//     the event's arrival (both wall clock, ms);
//   - list_microphones answered to the control page;
//   - CPU time of the capture threads while capturing silence, per thread
//     (from /proc/<pid>/task/<tid>/schedstat), with the thread that keeps the
//     device list ("audio devices"), the main thread and the whole program
//     process (not its web engine processes) for comparison.
// Run by hand, not in CI:
//   node tests/e2e/bench/audio.bench.mjs BIN [BIN ...]   (default: $GLIMMERKITE_BIN)
// Environment: ROUNDS (3), ONSETS_PER_ROUND (12), CPU_SECONDS (10).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Desktop, waitFor } from '../lib/harness.mjs';
import { waitForStartupDone } from '../control-support.mjs';
import { stats } from './measure.mjs';

const binaries = process.argv.slice(2).length ? process.argv.slice(2) : [process.env.GLIMMERKITE_BIN];
if (!binaries[0]) throw new Error('name the program binaries to measure (or set GLIMMERKITE_BIN)');
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const ONSETS_PER_ROUND = Number(process.env.ONSETS_PER_ROUND ?? 12);
const CPU_SECONDS = Number(process.env.CPU_SECONDS ?? 10);
const RATE = 48000;
// A sample this loud after 100 ms of quiet starts a burst.
const ONSET_AMPLITUDE = 0.02;
const ONSET_GAP_MS = 100;
// Threads that carry the capture: the program's own "audio capture" and the
// libpulse main loop that Qt Multimedia runs ("threaded-ml").
const CAPTURE_THREADS = /^(audio capture|threaded-ml)$/;

const now = () => performance.timeOrigin + performance.now();

const fmt = (s, unit = 'ms', digits = 1) =>
  `median ${s.median.toFixed(digits)} ${unit}, p95 ${s.p95.toFixed(digits)} ${unit}, ` +
  `min ${s.min.toFixed(digits)}, max ${s.max.toFixed(digits)} (n=${s.n})`;

// Nanoseconds on a CPU per thread of a process: { tid: { name, ns } }.
function threadTimes(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      out[tid] = { name, ns };
    } catch { /* the thread ended */ }
  }
  return out;
}

// A recorder on the microphone that timestamps the first sample of each burst.
function startReference(mic) {
  const onsets = [];
  const state = { bytes: 0, lastLoudAt: -Infinity };
  let pending = Buffer.alloc(0);
  const child = spawn('parec', ['--device=glimmerkite_mic', '--raw', '--format=float32le', '--channels=1',
    `--rate=${RATE}`, '--latency-msec=10'], { env: mic.env, stdio: ['ignore', 'pipe', 'ignore'] });
  child.stdout.on('data', (chunk) => {
    const arrival = now();
    state.bytes += chunk.length;
    const bytes = Buffer.concat([pending, chunk]);
    const whole = bytes.length - (bytes.length % 4);
    pending = bytes.subarray(whole);
    const count = whole / 4;
    for (let i = 0; i < count; i++) {
      if (Math.abs(bytes.readFloatLE(i * 4)) < ONSET_AMPLITUDE) continue;
      // The last sample of the chunk is the one just captured.
      const at = arrival - ((count - 1 - i) * 1000) / RATE;
      if (at - state.lastLoudAt > ONSET_GAP_MS) onsets.push(at);
      state.lastLoudAt = at;
    }
  });
  return { onsets, state, stop: () => child.kill('SIGTERM') };
}

function play(mic, file) {
  return new Promise((resolve, reject) => {
    const child = spawn('bash', [mic.script, 'play', file], { env: mic.env, stdio: 'ignore' });
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`play exited with ${code}`))));
  });
}

async function measure(desktop, binary, burst, reference) {
  process.env.GLIMMERKITE_BIN = binary;
  const app = await desktop.launchApp();
  try {
    const page = await app.page('control');
    await waitForStartupDone(page);
    await page.evaluate(async () => {
      window.__audio = [];
      for (const name of ['state-changed', 'volume-level']) {
        await window.glimmerkite.listen(name, (e) => {
          window.__audio.push({ event: e.event, payload: e.payload, at: performance.timeOrigin + performance.now() });
        });
      }
    });
    const events = (since) => page.evaluate((t) => window.__audio.filter((e) => e.at >= t), since);
    const waitForState = (since, state) =>
      waitFor(async () => (await events(since)).find((e) => e.event === 'state-changed' && e.payload.state === state),
        { timeoutMs: 10000, message: `"${state}"` });
    await waitFor(async () => (await events(0)).some((e) => e.event === 'volume-level'), {
      timeoutMs: 15000, message: 'the stream to run' });

    const listings = await page.evaluate(async () => {
      const out = [];
      for (let i = 0; i < 30; i++) {
        const t0 = performance.now();
        await window.glimmerkite.invoke('list_microphones');
        out.push(performance.now() - t0);
      }
      return out;
    });

    const latencies = [];
    for (let i = 0; i <= ONSETS_PER_ROUND; i++) {
      // Each burst follows a quarter second of quiet at the microphone.
      await waitFor(() => now() - reference.state.lastLoudAt > 250, { timeoutMs: 10000, message: 'quiet' });
      const since = now();
      await play(desktop.mic, burst);
      const talking = await waitForState(since, 'talking');
      await waitForState(talking.at, 'idle');
      const onset = reference.onsets.find((t) => t >= since);
      if (onset === undefined) throw new Error('the reference recorder heard no burst');
      if (i > 0) latencies.push(talking.at - onset); // the first burst warms up
    }

    // Silence: the microphone carries only its keeper's zeros.
    await waitFor(async () => {
      const last = (await events(0)).filter((e) => e.event === 'volume-level').at(-1);
      return last && last.payload.level < 0.01;
    }, { timeoutMs: 10000, message: 'silence' });
    const pid = app.process.pid;
    const before = threadTimes(pid);
    await new Promise((r) => setTimeout(r, CPU_SECONDS * 1000));
    const after = threadTimes(pid);
    const percent = (filter) => {
      let ns = 0;
      for (const [tid, t] of Object.entries(after)) if (filter(t.name)) ns += t.ns - (before[tid]?.ns ?? 0);
      return (ns / 1e9 / CPU_SECONDS) * 100;
    };
    const perThread = {};
    for (const [tid, t] of Object.entries(after)) {
      if (CAPTURE_THREADS.test(t.name)) perThread[t.name] = ((t.ns - (before[tid]?.ns ?? 0)) / 1e9 / CPU_SECONDS) * 100;
    }
    return {
      latencies,
      listings,
      cpu: {
        capture: percent((n) => CAPTURE_THREADS.test(n)),
        devices: percent((n) => n === 'audio devices'),
        main: percent((n) => n === 'glimmerkite'),
        process: percent(() => true),
        perThread,
      },
    };
  } finally {
    await app.stop();
    desktop.apps.delete(app);
  }
}

const desktop = await new Desktop().start({ mic: true });
let reference;
try {
  const burst = path.join(desktop.tmp, 'burst.wav');
  execFileSync('sox', ['-n', '-r', String(RATE), '-c', '2', burst, 'synth', '0.3', 'sine', '440', 'vol', '0.5']);
  reference = startReference(desktop.mic);
  await waitFor(() => reference.state.bytes > 0, { timeoutMs: 15000, message: 'the reference recorder' });
  const results = new Map(binaries.map((b) => [b, { latencies: [], listings: [], cpu: [] }]));
  for (let round = 1; round <= ROUNDS; round++) {
    for (const binary of binaries) {
      const r = await measure(desktop, binary, burst, reference);
      results.get(binary).latencies.push(...r.latencies);
      results.get(binary).listings.push(...r.listings);
      results.get(binary).cpu.push(r.cpu);
      const threads = Object.entries(r.cpu.perThread).map(([n, p]) => `${n} ${p.toFixed(2)} %`).join(', ');
      console.log(`round ${round} ${binary}: onset to "state-changed" ${fmt(stats(r.latencies))}; ` +
        `silence CPU: capture threads ${r.cpu.capture.toFixed(2)} % (${threads}), ` +
        `device list thread ${r.cpu.devices.toFixed(2)} %, main thread ${r.cpu.main.toFixed(2)} %, ` +
        `process ${r.cpu.process.toFixed(2)} %`);
    }
  }
  console.log('\nSummary (all rounds):');
  for (const [binary, r] of results) {
    console.log(`${binary}`);
    console.log(`  onset at the microphone to "state-changed" in the control page: ${fmt(stats(r.latencies))}`);
    console.log(`  list_microphones round trip from the control page: ${fmt(stats(r.listings), 'ms', 2)}`);
    const cpu = (key) => stats(r.cpu.map((c) => c[key]));
    console.log(`  CPU while capturing silence, % of one core, medians over ${r.cpu.length} rounds of ${CPU_SECONDS} s: ` +
      `capture threads ${cpu('capture').median.toFixed(2)}, device list thread ${cpu('devices').median.toFixed(2)}, ` +
      `main thread ${cpu('main').median.toFixed(2)}, ` +
      `program process ${cpu('process').median.toFixed(2)}`);
  }
} finally {
  reference?.stop();
  await desktop.stop();
}
