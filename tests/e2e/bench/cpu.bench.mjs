// CPU, start-up time and memory of the whole program (the program and all
// its web engine processes), printed, never asserted. Run by hand, not in CI:
//
//   GLIMMERKITE_BIN=build/release/app/glimmerkite node tests/e2e/bench/cpu.bench.mjs
//
// or, to compare builds in one run (launches interleaved A, B, B, A, ...):
//
//   GLIMMERKITE_BIN=build/release/app/glimmerkite BASELINE=/path/to/older/glimmerkite \
//     node tests/e2e/bench/cpu.bench.mjs
//
// Environment (all optional besides GLIMMERKITE_BIN):
//   BASELINE     a second program to measure the same way
//   MORE_BINS    further programs, NAME=PATH,NAME=PATH (e.g. one per change)
//   LAUNCHES     launches per program (default 5); figures are their medians
//   WINDOW_S     length of each CPU window in seconds (default 10)
//   SETTLE_S     wait before each window, after the state is reached (default 3)
//   THREADS=1    also print the busiest threads of each state (median % by
//                process kind and thread name)
//   STATES       comma-separated subset of:
//                idle,shown,talking,inview,minimised,physics
//   SOFTWARE_VARS=1  start the programs with QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
//                and QT_QUICK_BACKEND=software. By default they start with
//                no rendering variables at all (RENDERING_VARIABLES below are
//                taken out of the environment), as the desktop menu starts
//                the program, and find their rendering path themselves.
//
// Each launch starts the program with a fresh data folder on a private
// headless desktop (Xvfb 1280 x 1080, openbox, xcompmgr) whose virtual
// microphone delivers silence, and walks through the states:
//   idle      control window visible at its first size, 420 x 640, where the
//             meter and the waveform lie below the fold; character window
//             hidden; microphone capturing silence
//   shown     the same with the character window shown: one still idle frame
//   talking   a continuous tone into the microphone: talking, two 512 x 512
//             talking frames cycling every 150 ms, physics off
//   inview    the same with the control window made 420 x 1000 (resized
//             natively, as by its frame), so the meter and the waveform lie
//             inside its viewport
//   minimised the same with the control window back at 420 x 640 and
//             minimised (iconified by the window manager)
//   physics   the control window restored at 420 x 640; talking with physics on
// Each state is checked before and after its window (level reports arriving,
// talking or idle as expected, character page visible, cycle and physics
// loop running or not; the control window's size, its X state (WM_STATE,
// _NET_WM_STATE_HIDDEN) and where the meter and the waveform lie against its
// viewport), and a launch whose state did not hold or could not be reached
// is reported and repeated. The program's environment is checked after each
// start. DevTools is disconnected during every window, so only the program
// runs.
//
// Also printed per program: start-up (exec until the control page's
// `get_settings` first answers), PSS of the process tree in the idle and
// physics states and its RSS (VmRSS of its processes added up) when idle.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { Desktop, PAGES, delay, waitFor } from '../lib/harness.mjs';
import { cpuTicks, descendants, pssKiB, rssKiB, statFields } from './measure.mjs';

const env = process.env;
const PROGRAMS = [];
if (!env.GLIMMERKITE_BIN) {
  console.error('GLIMMERKITE_BIN is not set (path of the built glimmerkite program)');
  process.exit(2);
}
PROGRAMS.push({ name: 'GLIMMERKITE_BIN', bin: path.resolve(env.GLIMMERKITE_BIN) });
if (env.BASELINE) PROGRAMS.push({ name: 'BASELINE', bin: path.resolve(env.BASELINE) });
for (const entry of (env.MORE_BINS ?? '').split(',').filter(Boolean)) {
  const at = entry.indexOf('=');
  if (at <= 0) {
    console.error(`MORE_BINS: "${entry}" is not NAME=PATH`);
    process.exit(2);
  }
  PROGRAMS.push({ name: entry.slice(0, at), bin: path.resolve(entry.slice(at + 1)) });
}
for (const p of PROGRAMS) {
  if (!fs.existsSync(p.bin)) {
    console.error(`${p.name}: no such program ${p.bin}`);
    process.exit(2);
  }
}
const LAUNCHES = Number(env.LAUNCHES ?? 5);
const WINDOW_S = Number(env.WINDOW_S ?? 10);
const SETTLE_S = Number(env.SETTLE_S ?? 3);
const SHOW_THREADS = env.THREADS === '1';
const ALL_STATES = ['idle', 'shown', 'talking', 'inview', 'minimised', 'physics'];
const TALKING_STATES = ['talking', 'inview', 'minimised', 'physics'];
const STATES = env.STATES ? env.STATES.split(',').map((s) => s.trim()) : ALL_STATES;
for (const s of STATES) {
  if (!ALL_STATES.includes(s)) {
    console.error(`unknown state ${s} (states: ${ALL_STATES.join(', ')})`);
    process.exit(2);
  }
}
const MAX_RETRIES = 3;
const TICKS_PER_S = 100; // USER_HZ

// The variables that choose a rendering path in Qt, the web engine and Mesa.
// None of them reaches the programs, unless SOFTWARE_VARS=1 asks for software
// rendering through the two that choose it (the harness leaves out an entry
// set to undefined).
const RENDERING_VARIABLES = [
  'QTWEBENGINE_CHROMIUM_FLAGS', 'QT_QUICK_BACKEND', 'QSG_RHI_BACKEND',
  'QT_XCB_GL_INTEGRATION', 'QT_OPENGL', 'LIBGL_ALWAYS_SOFTWARE',
];
const SOFTWARE_VARS = env.SOFTWARE_VARS === '1';
const LAUNCH_ENV = Object.fromEntries(RENDERING_VARIABLES.map((name) => [name, undefined]));
if (SOFTWARE_VARS) Object.assign(LAUNCH_ENV, { QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', QT_QUICK_BACKEND: 'software' });
const LAUNCH_MODE = SOFTWARE_VARS
  ? 'QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QT_QUICK_BACKEND=software'
  : 'no rendering variables, as from the desktop menu';

// The desktop, and the control window's first size and the taller one that
// shows the meter and the waveform (their lower edge is near 790 px).
const SCREEN = { width: 1280, height: 1080 };
const CONTROL_SIZES = { default: { width: 420, height: 640 }, tall: { width: 420, height: 1000 } };
const METER_IDS = ['vu-meter-wrap', 'waveform-canvas'];

// ---------------------------------------------------------------------------
// /proc readings of a process tree

// "main" for the program itself, else the web engine process type
// (renderer, zygote, gpu-process, utility ...).
function processKind(pid, rootPid) {
  if (pid === rootPid) return 'main';
  try {
    // The web engine rewrites its processes' titles into one line.
    const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    const type = /--type=([^\s\0]+)/.exec(cmd);
    return type ? type[1] : path.basename(cmd.split(/[\s\0]/)[0]);
  } catch {
    return '?';
  }
}

// CPU ticks of every thread of the tree: Map "pid/tid" -> { kind, pid, name, ticks }.
function threadTicks(rootPid) {
  const out = new Map();
  for (const pid of descendants(rootPid)) {
    const kind = processKind(pid, rootPid);
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      try {
        const { comm, fields } = statFields(`/proc/${pid}/task/${tid}/stat`);
        out.set(`${pid}/${tid}`, { kind, pid, name: comm, ticks: Number(fields[11]) + Number(fields[12]) });
      } catch { /* gone */ }
    }
  }
  return out;
}

// CPU ticks of the whole tree, finished threads included (a process's own
// utime/stime cover its dead threads too).

// Renderers are started in window order (control, character, emote): name
// them so for the thread table.
function rendererNames(rootPid) {
  const renderers = descendants(rootPid)
    .filter((pid) => processKind(pid, rootPid) === 'renderer')
    .map((pid) => {
      try { return { pid, start: Number(statFields(`/proc/${pid}/stat`).fields[19]) }; } catch { return null; }
    })
    .filter(Boolean)
    .sort((a, b) => a.start - b.start || a.pid - b.pid);
  const labels = Object.keys(PAGES);
  return new Map(renderers.map((r, i) => [r.pid, `renderer:${labels[i] ?? i}`]));
}

// One CPU window: % of one core of the tree, and per thread when asked.
async function measureWindow(rootPid) {
  const names = SHOW_THREADS ? rendererNames(rootPid) : null;
  const t0 = process.hrtime.bigint();
  const ticks0 = cpuTicks(descendants(rootPid));
  const threads0 = SHOW_THREADS ? threadTicks(rootPid) : null;
  await delay(WINDOW_S * 1000);
  const ticks1 = cpuTicks(descendants(rootPid));
  const threads1 = SHOW_THREADS ? threadTicks(rootPid) : null;
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const percent = ((ticks1 - ticks0) / TICKS_PER_S / seconds) * 100;
  let threads = null;
  if (SHOW_THREADS) {
    threads = new Map();
    for (const [key, t] of threads1) {
      const before = threads0.get(key)?.ticks ?? 0;
      const kind = t.kind === 'renderer' ? names.get(t.pid) ?? 'renderer' : t.kind;
      const name = `${kind} ${t.name}`;
      threads.set(name, (threads.get(name) ?? 0) + ((t.ticks - before) / TICKS_PER_S / seconds) * 100);
    }
  }
  return { percent, threads };
}

// ---------------------------------------------------------------------------
// The desktop, the frames and the microphone's tone

function makeFrames(dir) {
  // Two 512 x 512 frames with transparency, like a drawn avatar: a face with
  // the mouth closed (also the idle frame) and open.
  const face = (file, mouth) =>
    execFileSync('convert', [
      '-size', '512x512', 'xc:none',
      '-fill', '#f4c27a', '-stroke', '#5a3a1a', '-strokewidth', '6', '-draw', 'circle 256,270 256,60',
      '-fill', '#2b2b2b', '-stroke', 'none', '-draw', 'circle 190,220 190,244', '-draw', 'circle 322,220 322,244',
      '-fill', '#8a2b2b', '-draw', mouth,
      `PNG32:${file}`,
    ]);
  const closed = path.join(dir, 'mouth-closed.png');
  const open = path.join(dir, 'mouth-open.png');
  face(closed, 'rectangle 196,340 316,352');
  face(open, 'ellipse 256,350 62,44 0,360');
  return { closed, open };
}

// A tone that rises and falls like a voice, played into the virtual
// microphone until stopped.
const tones = new Set();
function startTone(desktop) {
  const child = spawn('bash', ['-c',
    'sox -q -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth 3600 sine 220 tremolo 3 40 vol 0.8 | ' +
    'pacat --playback --device=glimmerkite_sink --latency-msec=200 --format=s16le --rate=48000 --channels=2 ' +
    '--client-name=cpu-bench-tone'], { env: desktop.mic.env, detached: true, stdio: 'ignore' });
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  tones.add(child);
  child.exited.then(() => tones.delete(child));
  return {
    async stop() {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
      await Promise.race([child.exited, delay(3000)]);
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    },
  };
}

// ---------------------------------------------------------------------------
// One launch

class StateError extends Error {}

// The rendering variables the program was started with must be those asked
// for, whatever the harness or the calling shell would add.
function checkLaunchEnv(pid) {
  const environ = new Map(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
  const wrong = RENDERING_VARIABLES.filter((name) => environ.get(name) !== LAUNCH_ENV[name])
    .map((name) => `${name}=${environ.get(name) ?? '(unset)'}`);
  if (wrong.length) throw new Error(`the program was started with ${wrong.join(' ')}, not with ${LAUNCH_MODE}`);
}

// Where the control window stands: its inner size and X state, whether it
// lies wholly on the screen, and whether the meter and the waveform lie
// wholly inside the page's viewport or wholly below it.
async function controlView(app) {
  const control = await app.page('control');
  const page = await control.evaluate((ids) => {
    const height = window.innerHeight;
    const width = window.innerWidth;
    const rects = ids.map((id) => document.getElementById(id).getBoundingClientRect());
    return {
      viewport: `${width}x${height}`,
      inView: rects.every((r) => r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= height && r.right <= width),
      belowFold: rects.every((r) => r.top >= height),
    };
  }, METER_IDS);
  const info = await app.windowInfo('control');
  const props = app.desktop.x('xprop', ['-id', info.id, 'WM_STATE', '_NET_WM_STATE']);
  return {
    ...page,
    size: `${info.width}x${info.height}`,
    viewable: info.mapState === 'IsViewable',
    onScreen: info.x >= 0 && info.y >= 0 && info.x + info.width <= SCREEN.width && info.y + info.height <= SCREEN.height,
    iconic: /window state:\s*Iconic/.test(props),
    hidden: /\b_NET_WM_STATE_HIDDEN\b/.test(props),
  };
}

// What keeps a control window view from being the one wanted: 'default'
// (first size, meter below the fold), 'tall' (meter in view, window on the
// screen) or 'minimised' (first size, iconified).
function controlProblems(view, want) {
  const problems = [];
  const { width, height } = CONTROL_SIZES[want === 'tall' ? 'tall' : 'default'];
  if (view.size !== `${width}x${height}`) problems.push(`window ${view.size}, wanted ${width}x${height}`);
  if (view.viewport !== `${width}x${height}`) problems.push(`viewport ${view.viewport}`);
  if (want === 'minimised') {
    if (!view.iconic) problems.push('WM_STATE not Iconic');
    if (!view.hidden) problems.push('no _NET_WM_STATE_HIDDEN');
    if (view.viewable) problems.push('window viewable');
    return problems;
  }
  if (view.iconic || view.hidden || !view.viewable) {
    problems.push(`window not shown (${view.iconic ? 'Iconic' : 'not Iconic'}, ${view.hidden ? '' : 'no '}_NET_WM_STATE_HIDDEN, ${view.viewable ? '' : 'not '}viewable)`);
  }
  if (want === 'tall') {
    if (!view.inView) problems.push('meter or waveform not wholly in the viewport');
    if (!view.onScreen) problems.push('window not wholly on the screen');
  } else if (!view.belowFold) {
    problems.push('meter or waveform not wholly below the fold');
  }
  return problems;
}

async function waitForControl(app, want, { timeoutMs = 15000 } = {}) {
  let problems = [];
  const reached = await waitFor(async () => {
    problems = controlProblems(await controlView(app), want);
    return problems.length === 0;
  }, { timeoutMs, intervalMs: 100, message: `the control window ${want}` }).catch(() => false);
  if (!reached) throw new StateError(`the control window did not become ${want} within ${timeoutMs} ms: ${problems.join('; ')}`);
}

// Brings the control window to `want` (see controlProblems) as a user would
// through the window manager: restore, resize, minimise.
async function setControlWindow(app, want) {
  const id = await app.windowId('control');
  if ((await controlView(app)).iconic) {
    app.xdotool('windowactivate', id);
    await waitFor(async () => {
      const view = await controlView(app);
      return view.viewable && !view.iconic && !view.hidden;
    }, { timeoutMs: 15000, intervalMs: 100, message: 'the control window to be restored' })
      .catch((e) => { throw new StateError(e.message); });
  }
  const size = CONTROL_SIZES[want === 'tall' ? 'tall' : 'default'];
  if ((await controlView(app)).size !== `${size.width}x${size.height}`) {
    app.xdotool('windowsize', id, size.width, size.height);
  }
  if (want === 'minimised') {
    await waitForControl(app, 'default');
    app.xdotool('windowminimize', id);
  }
  await waitForControl(app, want);
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function connect(app) {
  app.browser = await puppeteer.connect({
    browserURL: `http://127.0.0.1:${app.devtoolsPort}`,
    defaultViewport: null,
    protocolTimeout: 30000,
  });
  app.pages = {};
}

function disconnect(app) {
  if (app.browser) app.browser.disconnect();
  app.browser = null;
  app.pages = {};
}

// Exec until the control page's get_settings first answers, in ms; polled in
// the page itself so the figure does not wait on the DevTools round trips.
async function startupMs(app) {
  const answeredAt = await waitFor(
    async () => {
      const target = app.browser.targets().find((t) => t.type() === 'page' && t.url() === PAGES.control);
      if (!target) return undefined;
      const page = await target.page();
      return page.evaluate(() => new Promise((resolve) => {
        const attempt = () => {
          if (typeof window.glimmerkite !== 'object') { setTimeout(attempt, 1); return; }
          window.glimmerkite.invoke('get_settings').then(
            () => resolve(performance.timeOrigin + performance.now()),
            () => setTimeout(attempt, 1),
          );
        };
        attempt();
      }));
    },
    { timeoutMs: 30000, intervalMs: 5, message: 'the control page to answer get_settings' },
  );
  return answeredAt - app.startedAt;
}

// Instruments the pages once: counts of level reports (control) and frame
// changes (character), and the character page's state changes. Both pages
// listen to these events on their own, so nothing extra is delivered.
async function instrument(app) {
  const control = await app.page('control');
  await control.evaluate(() => {
    window.__bench = { levels: 0 };
    window.glimmerkite.listen('volume-level', () => { window.__bench.levels += 1; });
  });
  const character = await app.page('character');
  await character.evaluate(() => {
    window.__bench = { frames: 0, states: [] };
    window.glimmerkite.listen('state-changed', (e) => window.__bench.states.push(e.payload.state));
    new MutationObserver((records) => { window.__bench.frames += records.length; })
      .observe(document.getElementById('sprite'), { attributes: true, attributeFilter: ['src'] });
  });
}

async function snapshot(app) {
  const control = await app.page('control');
  const character = await app.page('character');
  const c = await control.evaluate(() => ({ levels: window.__bench.levels, status: document.getElementById('status-text').textContent }));
  const view = await controlView(app);
  const ch = await character.evaluate(() => ({
    frames: window.__bench.frames,
    states: window.__bench.states.slice(),
    cycling: cycleTimer !== null,
    physicsLoop: physicsRafId !== null,
    visibility: document.visibilityState,
  }));
  return { ...c, ...ch, control: view };
}

function expectState(name, before, after, want) {
  const problems = [];
  const levels = after.levels - before.levels;
  if (levels < WINDOW_S * 20 * 0.6) problems.push(`only ${levels} level reports`);
  const changes = after.states.slice(before.states.length);
  if (changes.length) problems.push(`state changed during the window: ${changes.join(', ')}`);
  const talking = before.states.at(-1) === 'talking';
  if (talking !== want.talking) problems.push(`talking ${talking}, wanted ${want.talking}`);
  if (after.cycling !== want.cycling) problems.push(`frame cycle running ${after.cycling}, wanted ${want.cycling}`);
  if (after.physicsLoop !== want.physics) problems.push(`physics loop ${after.physicsLoop}, wanted ${want.physics}`);
  if (want.visible !== undefined && (after.visibility === 'visible') !== want.visible) {
    problems.push(`character page ${after.visibility}`);
  }
  const frames = after.frames - before.frames;
  if (want.cycling && frames < (WINDOW_S * 1000 / 150) * 0.6) problems.push(`only ${frames} frame changes`);
  if (!want.cycling && frames !== 0) problems.push(`${frames} frame changes`);
  for (const [when, snap] of [['before', before], ['after', after]]) {
    const wrong = controlProblems(snap.control, want.control);
    if (wrong.length) problems.push(`control window ${when} the window: ${wrong.join(', ')}`);
  }
  if (problems.length) throw new StateError(`${name}: ${problems.join('; ')}`);
  return { levels, frames };
}

async function measureState(app, name, want) {
  await delay(SETTLE_S * 1000);
  const before = await snapshot(app);
  disconnect(app);
  const result = await measureWindow(app.process.pid);
  await connect(app);
  const after = await snapshot(app);
  result.check = expectState(name, before, after, want);
  return result;
}

async function oneLaunch(desktop, program, frames) {
  const app = await desktop.launchApp({
    bin: program.bin,
    env: LAUNCH_ENV,
    waitForPages: false,
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          idleFrames: [frames.closed],
          talkingFrames: [frames.closed, frames.open],
          frameIntervalMs: 150,
        },
      },
    },
  });
  const out = { states: {}, pss: {}, rss: {} };
  let tone = null;
  try {
    checkLaunchEnv(app.process.pid);
    out.startupMs = await startupMs(app);
    await app.waitForAllPages();
    await instrument(app);
    const control = await app.page('control');
    await waitFor(() => control.evaluate(() => window.__bench.levels > 5), {
      timeoutMs: 20000,
      message: 'level reports from the microphone',
    });

    const talking = { talking: true, cycling: true, physics: false, visible: true, control: 'default' };
    if (STATES.includes('idle')) {
      out.states.idle = await measureState(app, 'idle', { talking: false, cycling: false, physics: false, control: 'default' });
      out.pss.idle = pssKiB(descendants(app.process.pid)) / 1024;
      out.rss.idle = rssKiB(descendants(app.process.pid)) / 1024;
    }

    const rest = STATES.filter((s) => s !== 'idle');
    if (rest.length === 0) return out;
    await app.invoke('control', 'launch_character');
    await app.waitForMapState('character', 'IsViewable', 'the character window to map');
    if (STATES.includes('shown')) {
      out.states.shown = await measureState(app, 'shown', { talking: false, cycling: false, physics: false, visible: true, control: 'default' });
    }

    if (!STATES.some((s) => TALKING_STATES.includes(s))) return out;
    tone = startTone(desktop);
    const character = await app.page('character');
    await waitFor(() => character.evaluate(() => window.__bench.states.at(-1) === 'talking'), {
      timeoutMs: 20000,
      message: 'talking from the tone',
    });
    if (STATES.includes('talking')) {
      out.states.talking = await measureState(app, 'talking', talking);
    }
    if (STATES.includes('inview')) {
      await setControlWindow(app, 'tall');
      out.states.inview = await measureState(app, 'inview', { ...talking, control: 'tall' });
    }
    if (STATES.includes('minimised')) {
      await setControlWindow(app, 'minimised');
      out.states.minimised = await measureState(app, 'minimised', { ...talking, control: 'minimised' });
    }
    if (STATES.includes('physics')) {
      await setControlWindow(app, 'default');
      await app.invoke('control', 'set_physics_enabled', { value: true });
      out.states.physics = await measureState(app, 'physics', { ...talking, physics: true });
      out.pss.physics = pssKiB(descendants(app.process.pid)) / 1024;
    }
    return out;
  } finally {
    if (tone) await tone.stop();
    await app.stop();
    desktop.apps.delete(app);
  }
}

// ---------------------------------------------------------------------------

const desktop = new Desktop();
// Interrupted (Ctrl+C): the tone and the microphone's sound server go too;
// the harness ends the rest.
process.on('exit', () => {
  for (const child of tones) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  }
  if (desktop.mic) spawnSync('bash', [desktop.mic.script, 'stop'], { env: desktop.mic.env, stdio: 'ignore', timeout: 10000 });
  fs.rmSync(desktop.tmp, { recursive: true, force: true });
});
await desktop.start({ mic: true, screen: `${SCREEN.width}x${SCREEN.height}x24` });
const frames = makeFrames(desktop.tmp);
const results = new Map(PROGRAMS.map((p) => [p.name, []]));
try {
  // ABBA order: drift in the machine's load falls on both programs alike.
  for (let round = 0; round < LAUNCHES; round++) {
    const order = round % 2 === 0 ? PROGRAMS : [...PROGRAMS].reverse();
    for (const program of order) {
      for (let attempt = 1; ; attempt++) {
        try {
          const r = await oneLaunch(desktop, program, frames);
          results.get(program.name).push(r);
          const cpu = STATES.map((s) => `${s} ${r.states[s].percent.toFixed(1)}%`).join(', ');
          console.error(`[${program.name} launch ${round + 1}] start-up ${r.startupMs.toFixed(0)} ms; ${cpu}`);
          break;
        } catch (e) {
          if (!(e instanceof StateError) || attempt >= MAX_RETRIES) throw e;
          console.error(`[${program.name} launch ${round + 1}] state did not hold, launching again: ${e.message}`);
        }
      }
    }
  }
} finally {
  await desktop.stop();
}

// In the order of the targets they are held against.
const LABELS = {
  talking: 'talking, default window (meter below the fold)',
  inview: 'talking, control window 420x1000 (meter in view)',
  minimised: 'talking, control window minimised',
  physics: 'talking, physics on',
  shown: 'idle, character window shown (one still frame)',
  idle: 'idle, control window only',
};
const WIDTH = 56;
console.log(`\nCPU of the whole process tree, % of one core: median of ${LAUNCHES} launches, ${WINDOW_S} s windows`);
console.log(`(programs started with ${LAUNCH_MODE}; talking: two 512x512 frames every 150 ms, physics off unless said)`);
const header = ['state'.padEnd(WIDTH), ...PROGRAMS.map((p) => p.name.slice(0, 15).padStart(16))].join('');
console.log(header);
for (const s of Object.keys(LABELS).filter((s) => STATES.includes(s))) {
  const cells = PROGRAMS.map((p) => {
    const values = results.get(p.name).map((r) => r.states[s].percent);
    return `${median(values).toFixed(1)} %`.padStart(16);
  });
  console.log([LABELS[s].padEnd(WIDTH), ...cells].join(''));
}
const row = (label, pick, unit, digits) =>
  console.log([label.padEnd(WIDTH), ...PROGRAMS.map((p) => {
    const values = results.get(p.name).map(pick).filter((v) => v !== undefined);
    return values.length ? `${median(values).toFixed(digits)} ${unit}`.padStart(16) : ''.padStart(16);
  })].join(''));
if (STATES.includes('idle')) row('RSS of the tree (VmRSS added up), idle', (r) => r.rss.idle, 'MiB', 1);
if (STATES.includes('idle')) row('PSS of the tree, idle', (r) => r.pss.idle, 'MiB', 1);
if (STATES.includes('physics')) row('PSS of the tree, talking with physics', (r) => r.pss.physics, 'MiB', 1);
row('start-up: exec until get_settings answers', (r) => r.startupMs, 'ms', 0);
for (const p of PROGRAMS) console.log(`  ${p.name} = ${p.bin}`);
console.log('  every launch, in order:');
for (const p of PROGRAMS) {
  for (const s of STATES) {
    console.log(`    ${p.name} ${s}: ${results.get(p.name).map((r) => r.states[s].percent.toFixed(1)).join(' ')}`);
  }
}

if (SHOW_THREADS) {
  for (const p of PROGRAMS) {
    for (const s of STATES) {
      const names = new Set(results.get(p.name).flatMap((r) => [...r.states[s].threads.keys()]));
      const rows = [...names]
        .map((n) => [n, median(results.get(p.name).map((r) => r.states[s].threads.get(n) ?? 0))])
        .filter(([, v]) => v >= 0.1)
        .sort((a, b) => b[1] - a[1]);
      console.log(`\nthreads of ${p.name}, ${s} (median %, at least 0.1):`);
      for (const [n, v] of rows) console.log(`  ${v.toFixed(1).padStart(6)}  ${n}`);
    }
  }
}
