// End-to-end harness: runs the real program on a private headless desktop and
// drives its three pages over the DevTools protocol.
//
//   import { startApp } from './lib/harness.mjs';
//   test('...', async (t) => {
//     const app = await startApp(t);            // stopped after the test
//     const settings = await app.invoke('control', 'get_settings');
//   });
//
// Desktop (new Desktop().start({ screen, monitors, windowManager, compositor, mic })):
//   Xvfb on a free display (its screen split into RandR monitors when
//   `monitors` lists them), openbox, xcompmgr, optionally the virtual
//   microphone (desktop.mic.play(file) / removeSource() / addSource(), a
//   second microphone: addSecondSource() / playSecond(file), which plays in
//   the background / removeSecondSource(), pactl(...args) on its server and
//   serverPid(), its process id);
//   desktop.launchApp(options) starts the program on it; desktop.pixel(file,
//   x, y) reads one pixel of an image file; desktop.stop().
// App (options: dataHome, config, env, args, noRenderingVariables, waitForPages,
// timeoutMs, bin):
//   page(label), invoke(label, command, args) (rejects with InvokeError whose
//   message is the error text), invokeResult(), recordEvents(label, names),
//   events(), waitForEvent(label, name, { predicate, count, timeoutMs }),
//   clearEvents(), readConfig(), waitForConfig(predicate), configPath,
//   framesDir, windowId(label), windowProperties(label), netWmState(label),
//   windowInfo(label), xdotool(...args), dragFiles(label, paths, { x, y, mode }),
//   screenshot(file, label), output (its stdout and stderr), restart(),
//   waitForExit(), stop().
// Also: waitFor(check, { timeoutMs, intervalMs, message }), makePng(file, ...).
//
// Everything started here (Xvfb, openbox, xcompmgr, the virtual microphone,
// the program) is stopped by stop(), by the test's after-hook, and as a last
// resort when the node process exits. Waits are polls with bounded time-outs.

import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(HERE, '..', '..', '..');
export const ARTIFACTS_DIR = path.join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
export const APP_ID = 'com.glimmerkite.app';

export const PAGE_SCHEME = 'glimmerkite';
export const PAGE_ORIGIN = 'glimmerkite://app';
export const PAGES = Object.freeze({
  control: `${PAGE_ORIGIN}/index.html`,
  character: `${PAGE_ORIGIN}/character-window/index.html`,
  emote: `${PAGE_ORIGIN}/emote-window/index.html`,
});
// The variables that pick how the windows are drawn: Qt Quick's, the web
// engine's Chromium switches and Mesa's. The harness sets none of them, so the
// program picks its rendering path itself; `noRenderingVariables` also keeps
// out those the test process itself has.
export const RENDERING_VARIABLES = Object.freeze([
  'QTWEBENGINE_CHROMIUM_FLAGS',
  'QT_QUICK_BACKEND',
  'QMLSCENE_DEVICE',
  'QSG_RHI_BACKEND',
  'QT_XCB_GL_INTEGRATION',
  'LIBGL_ALWAYS_SOFTWARE',
  'GALLIUM_DRIVER',
  'MESA_LOADER_DRIVER_OVERRIDE',
]);

export const WINDOW_TITLES = Object.freeze({
  control: 'Glimmerkite',
  character: 'Glimmerkite Character',
  emote: 'Glimmerkite Emote',
});

// ---------------------------------------------------------------------------
// Small utilities

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it returns a value other than undefined/false/null, or
// throws after `timeoutMs` with `message` and the last error seen.
export async function waitFor(check, { timeoutMs = 10000, intervalMs = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > deadline) {
      const detail = lastError ? ` (last error: ${lastError.message ?? lastError})` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${message}${detail}`);
    }
    await delay(intervalMs);
  }
}

// Every child process started by the harness, so a crash of the test process
// still stops them.
const running = new Set();
process.on('exit', () => {
  for (const child of running) killTree(child, 'SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    for (const child of running) killTree(child, 'SIGKILL');
    process.exit(130);
  });
}

function killTree(child, signal) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, signal); // the process group (children started detached)
  } catch {
    try { child.kill(signal); } catch { /* already gone */ }
  }
}

function startProcess(command, args, { env, name, stdio } = {}) {
  const child = spawn(command, args, {
    env,
    detached: true, // own process group: stop() ends the whole tree
    stdio: stdio ?? ['ignore', 'pipe', 'pipe'],
  });
  child.output = '';
  const collect = (chunk) => {
    child.output += chunk.toString();
    if (child.output.length > 2_000_000) child.output = child.output.slice(-1_000_000);
  };
  child.stdout?.on('data', collect);
  child.stderr?.on('data', collect);
  child.exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({ code, signal: sig })));
  child.exited.then(() => running.delete(child));
  child.once('error', (e) => { child.output += `\n[spawn error] ${e.message}\n`; });
  child.label = name ?? command;
  running.add(child);
  return child;
}

async function stopProcess(child, { graceMs = 3000 } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  killTree(child, 'SIGTERM');
  const done = await Promise.race([child.exited.then(() => true), delay(graceMs).then(() => false)]);
  if (!done) {
    killTree(child, 'SIGKILL');
    await Promise.race([child.exited, delay(graceMs)]);
  }
}

// A loopback TCP port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function commandExists(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
}

function baseEnv() {
  const env = { ...process.env };
  // The program and the desktop are private to the test; nothing reaches a
  // session bus, a user's PulseAudio or a real display.
  delete env.WAYLAND_DISPLAY;
  env.DBUS_SESSION_BUS_ADDRESS = 'disabled:';
  env.GSETTINGS_BACKEND = 'memory';
  env.NO_AT_BRIDGE = '1';
  return env;
}

// ---------------------------------------------------------------------------
// The desktop: Xvfb, openbox and xcompmgr, and optionally a virtual microphone

export class Desktop {
  constructor() {
    this.display = null;
    this.env = null;
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'gk-e2e-'));
    this.processes = [];
    this.mic = null;
    this.micPlayers = [];
    this.apps = new Set();
  }

  // screen: WIDTHxHEIGHTxDEPTH. monitors: the monitors the screen is split
  // into, [{ x, y, width, height, primary }] in pixels (default: one monitor,
  // the whole screen). mic: start the private virtual microphone.
  async start({ screen = '1280x800x24', monitors, windowManager = true, compositor = true, mic = false } = {}) {
    const env = baseEnv();
    const xvfb = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
      env,
      name: 'Xvfb',
      stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    });
    this.processes.push(xvfb);
    let fdText = '';
    xvfb.stdio[3].on('data', (chunk) => { fdText += chunk.toString(); });
    const number = await waitFor(() => (/^(\d+)\s*$/m.exec(fdText) || [])[1], {
      timeoutMs: 15000,
      message: 'Xvfb to pick a display',
    }).catch((e) => {
      throw new Error(`${e.message}\nXvfb output:\n${xvfb.output}`);
    });
    this.display = `:${number}`;
    this.env = { ...env, DISPLAY: this.display, XDG_RUNTIME_DIR: this.runtimeDir() };
    if (monitors) this.splitIntoMonitors(monitors);
    if (windowManager) {
      const wm = startProcess('openbox', ['--sm-disable'], { env: this.env, name: 'openbox' });
      this.processes.push(wm);
      await waitFor(() => this.rootProperty('_NET_SUPPORTING_WM_CHECK').includes('window id'), {
        timeoutMs: 15000,
        message: 'openbox to manage the display',
      });
      // The first key sent through XTest switches the server's core keyboard
      // over to the XTest keyboard, and openbox answers that mapping change by
      // making all its key grabs anew: a combination it binds (Alt+F4) sent
      // meanwhile goes to the focused window instead. Have that happen now.
      this.x('/usr/bin/python3', [path.join(HERE, 'settle_keyboard.py'), '15'], { timeoutMs: 30000 });
    }
    if (compositor) {
      this.processes.push(startProcess('xcompmgr', [], { env: this.env, name: 'xcompmgr' }));
    }
    if (mic) await this.startMicrophone();
    else this.env.PULSE_SERVER = `unix:${path.join(this.tmp, 'no-pulse-server')}`;
    return this;
  }

  // Replaces the screen's one RandR monitor with `monitors`, before any
  // client that reads the layout starts. Xvfb's own monitor cannot be
  // deleted, so the first monitor takes it over; the others are virtual.
  splitIntoMonitors(monitors) {
    const mm = (px) => Math.round((px / 96) * 25.4); // 96 dots per inch
    monitors.forEach((m, i) => {
      const name = `${m.primary ? '*' : ''}GK${i + 1}`;
      const geometry = `${m.width}/${mm(m.width)}x${m.height}/${mm(m.height)}+${m.x}+${m.y}`;
      this.x('xrandr', ['--setmonitor', name, geometry, i === 0 ? 'screen' : 'none']);
    });
    const listed = /^Monitors:\s*(\d+)/m.exec(this.x('xrandr', ['--listmonitors']));
    if (!listed || Number(listed[1]) !== monitors.length) {
      throw new Error(`expected ${monitors.length} monitors, xrandr lists:\n${this.x('xrandr', ['--listmonitors'])}`);
    }
  }

  runtimeDir() {
    const dir = path.join(this.tmp, 'runtime');
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  }

  // A private PulseAudio server with a virtual microphone, through
  // scripts/virtual-mic.sh; the program on this desktop captures from it.
  // Answers { play(file), removeSource(), addSource(), env }.
  async startMicrophone() {
    const script = path.join(REPO_ROOT, 'scripts', 'virtual-mic.sh');
    if (!fs.existsSync(script)) throw new Error('scripts/virtual-mic.sh is missing');
    const dir = path.join(this.tmp, 'mic');
    const env = { ...this.env, GK_VIRTUAL_MIC_DIR: dir };
    delete env.PULSE_SERVER;
    const run = (...args) => {
      const result = spawnSync('bash', [script, ...args], { env, encoding: 'utf8', timeout: 60000 });
      if (result.status !== 0) {
        throw new Error(`virtual-mic.sh ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
      }
      return result.stdout;
    };
    this.mic = { script, env, run, stop: () => run('stop') };
    const out = run('start');
    const server = (/^PULSE_SERVER=(.+)$/m.exec(out) || [])[1];
    if (!server) throw new Error(`virtual-mic.sh start printed no PULSE_SERVER line:\n${out}`);
    this.env.PULSE_SERVER = server.trim();
    this.mic.env = { ...env, PULSE_SERVER: this.env.PULSE_SERVER };
    this.mic.play = (file) => run('play', file);
    this.mic.removeSource = () => run('remove-source');
    this.mic.addSource = () => run('add-source');
    this.mic.addSecondSource = () => run('add-second-source');
    this.mic.removeSecondSource = () => run('remove-second-source');
    // The sound server's process id (to hold it with SIGSTOP).
    this.mic.serverPid = () => Number(fs.readFileSync(path.join(dir, 'pid'), 'utf8'));
    // Plays into the second microphone until the file ends or the player is
    // stopped (stop() stops it at the latest); answers the child process.
    this.mic.playSecond = (file) => {
      const player = startProcess('bash', [script, 'play-second', file], { env: this.mic.env, name: 'paplay' });
      this.micPlayers.push(player);
      return player;
    };
    // pactl on this server: answers its standard output; throws on failure.
    this.mic.pactl = (...args) => {
      const result = spawnSync('pactl', args, { env: this.mic.env, encoding: 'utf8', timeout: 10000 });
      if (result.status !== 0) throw new Error(`pactl ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
      return result.stdout;
    };
    return this.mic;
  }

  // Runs a command on this desktop and answers its standard output.
  x(command, args, { allowFailure = false, timeoutMs = 10000 } = {}) {
    const result = spawnSync(command, args, { env: this.env, encoding: 'utf8', timeout: timeoutMs });
    if (result.status !== 0 && !allowFailure) {
      throw new Error(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
    }
    return result.stdout ?? '';
  }

  // The colour of one pixel of an image file, as [r, g, b] from 0 to 255.
  pixel(file, x, y) {
    const channel = (c) => `%[fx:round(255*p{${x},${y}}.${c})]`;
    const text = this.x('convert', [file, '-format', `${channel('r')},${channel('g')},${channel('b')}`, 'info:']);
    return text.trim().split(',').map(Number);
  }

  rootProperty(name) {
    return this.x('xprop', ['-root', name], { allowFailure: true });
  }

  // Launches the program on this desktop. See App.launch.
  async launchApp(options = {}) {
    const app = await App.launch(this, options);
    this.apps.add(app);
    return app;
  }

  async stop() {
    for (const app of this.apps) await app.stop();
    this.apps.clear();
    for (const player of this.micPlayers) await stopProcess(player);
    this.micPlayers = [];
    if (this.mic) {
      try { this.mic.stop(); } catch (e) { console.error(e.message); }
      this.mic = null;
    }
    // A microphone that a test started itself in this desktop's folder
    // (GK_VIRTUAL_MIC_DIR=<tmp>/mic) goes too: its folder is removed below.
    const ownMicDir = path.join(this.tmp, 'mic');
    if (fs.existsSync(path.join(ownMicDir, 'pid'))) {
      spawnSync('bash', [path.join(REPO_ROOT, 'scripts', 'virtual-mic.sh'), 'stop'], {
        env: { ...this.env, GK_VIRTUAL_MIC_DIR: ownMicDir },
        stdio: 'ignore',
        timeout: 30000,
      });
    }
    for (const child of [...this.processes].reverse()) await stopProcess(child);
    this.processes = [];
    fs.rmSync(this.tmp, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------
// The program

export class InvokeError extends Error {
  constructor(command, text) {
    super(text);
    this.name = 'InvokeError';
    this.command = command;
  }
}

export class App {
  // options:
  //   dataHome: XDG_DATA_HOME to use (a fresh one by default; pass the same
  //             one again to restart on the same settings)
  //   config:   config.json to place before start (object or text)
  //   env:      extra environment entries (one set to undefined is left out)
  //   args:     command-line arguments after the program's name (none by default)
  //   noRenderingVariables: start without any of RENDERING_VARIABLES, also
  //             those of the test process, as the desktop menu starts it
  //             (entries of `env` still apply)
  //   waitForPages: wait for all three pages to be ready (default true)
  //   bin:      the program to run (default: GLIMMERKITE_BIN)
  static async launch(desktop, options = {}) {
    const app = new App(desktop, options);
    await app.start();
    return app;
  }

  constructor(desktop, {
    dataHome, config, env = {}, args = [], noRenderingVariables = false, waitForPages = true, timeoutMs = 30000, bin,
  } = {}) {
    this.desktop = desktop;
    this.bin = bin ?? process.env.GLIMMERKITE_BIN;
    if (!this.bin) throw new Error('GLIMMERKITE_BIN is not set (path of the built glimmerkite program)');
    this.ownsDataHome = !dataHome;
    this.dataHome = dataHome ?? fs.mkdtempSync(path.join(desktop.tmp, 'data-'));
    this.appDataDir = path.join(this.dataHome, APP_ID);
    this.configPath = path.join(this.appDataDir, 'config.json');
    this.framesDir = path.join(this.appDataDir, 'frames');
    this.extraEnv = env;
    this.args = args;
    this.noRenderingVariables = noRenderingVariables;
    this.waitForPages = waitForPages;
    this.timeoutMs = timeoutMs;
    this.pages = {};
    this.browser = null;
    this.process = null;
    this.startedAt = 0;
    if (config !== undefined) {
      fs.mkdirSync(this.appDataDir, { recursive: true });
      fs.writeFileSync(this.configPath, typeof config === 'string' ? config : JSON.stringify(config, null, 2));
    }
  }

  get output() {
    return this.process?.output ?? '';
  }

  // `promise`, or a rejection as soon as the program exits.
  untilExit(promise) {
    const exited = this.process.exited.then(({ code, signal }) => {
      throw new Error(`the program exited with ${code ?? signal}\nprogram output:\n${this.output}`);
    });
    exited.catch(() => {});
    return Promise.race([promise, exited]);
  }

  async start() {
    // The DevTools port is picked free just before the start; should another
    // process take it in between, the start is tried again on another port.
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.startOnce(await freePort());
      } catch (e) {
        if (!e.portTaken || attempt >= 3) throw e;
        await stopProcess(this.process);
      }
    }
  }

  async startOnce(devtoolsPort) {
    const inherited = { ...this.desktop.env };
    if (this.noRenderingVariables) for (const name of RENDERING_VARIABLES) delete inherited[name];
    const env = {
      ...inherited,
      XDG_DATA_HOME: this.dataHome,
      QT_QPA_PLATFORM: 'xcb',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtoolsPort}`,
      ...this.extraEnv,
    };
    if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    this.startedAt = Date.now();
    this.process = startProcess(this.bin, this.args, { env, name: 'glimmerkite' });
    const port = await this.untilExit(waitFor(
      () => {
        if (/Cannot start the inspector server|bind\(\) failed|Address already in use/.test(this.output)) {
          throw Object.assign(new Error('DevTools port taken'), { portTaken: true });
        }
        return (/DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(this.output) || [])[1];
      },
      { timeoutMs: this.timeoutMs, message: 'the program to open its DevTools port' },
    )).catch((e) => {
      throw Object.assign(new Error(`${e.message}\nprogram output:\n${this.output}`), { portTaken: e.portTaken });
    });
    this.devtoolsPort = Number(port);
    try {
      this.browser = await this.untilExit(
        puppeteer.connect({
          browserURL: `http://127.0.0.1:${this.devtoolsPort}`,
          defaultViewport: null, // never resize the pages
          protocolTimeout: 30000,
        }),
      );
    } catch (e) {
      // A program that stops during start-up closes its DevTools port too.
      const exit = await Promise.race([this.process.exited, delay(3000).then(() => null)]);
      if (exit) throw new Error(`the program exited with ${exit.code ?? exit.signal}\nprogram output:\n${this.output}`);
      throw e;
    }
    if (this.waitForPages) await this.waitForAllPages();
    return this;
  }

  // Waits until each of the three pages is loaded and its bridge answers.
  async waitForAllPages({ timeoutMs = this.timeoutMs } = {}) {
    for (const label of Object.keys(PAGES)) await this.page(label, { timeoutMs });
    return this.pages;
  }

  // The puppeteer Page of a window ('control', 'character' or 'emote').
  async page(label, { timeoutMs = this.timeoutMs } = {}) {
    if (this.pages[label] && !this.pages[label].isClosed()) return this.pages[label];
    const url = PAGES[label];
    if (!url) throw new Error(`unknown window label ${label}`);
    const page = await this.untilExit(waitFor(
      async () => {
        const target = this.browser.targets().find((t) => t.type() === 'page' && t.url() === url);
        return target ? await target.page() : undefined;
      },
      { timeoutMs, message: `the ${label} page` },
    ));
    await this.untilExit(waitFor(
      () =>
        page.evaluate(() => {
          if (document.URL.startsWith('chrome-error:')) throw new Error('the page failed to load');
          return document.readyState === 'complete' && typeof window.glimmerkite === 'object';
        }),
      { timeoutMs, message: `the ${label} page to load` },
    ));
    this.pages[label] = page;
    return page;
  }

  // Invokes a command from a page. Resolves with the answer; rejects with an
  // InvokeError whose message is the command's error text, word for word.
  async invoke(label, command, args = {}) {
    const result = await this.invokeResult(label, command, args);
    if (!result.ok) throw new InvokeError(command, result.error);
    return result.value;
  }

  // The same, answering { ok, value } or { ok: false, error } without throwing.
  async invokeResult(label, command, args = {}) {
    const page = await this.page(label);
    return page.evaluate(
      (c, a) =>
        window.glimmerkite.invoke(c, a).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error: typeof error === 'string' ? error : String(error) }),
        ),
      command,
      args,
    );
  }

  // Starts recording the named events in a page. Returns nothing; read the
  // recording with events() or waitForEvent().
  async recordEvents(label, names) {
    const page = await this.page(label);
    await page.evaluate(async (eventNames) => {
      window.__gkEvents = window.__gkEvents ?? [];
      window.__gkRecording = window.__gkRecording ?? new Set();
      for (const name of eventNames) {
        if (window.__gkRecording.has(name)) continue;
        window.__gkRecording.add(name);
        await window.glimmerkite.listen(name, (e) =>
          window.__gkEvents.push({ event: e.event, payload: e.payload, at: performance.now() }),
        );
      }
    }, names);
  }

  // The events recorded so far in a page, optionally only those named.
  async events(label, name) {
    const page = await this.page(label);
    const all = await page.evaluate(() => window.__gkEvents ?? []);
    return name ? all.filter((e) => e.event === name) : all;
  }

  // Waits until a page has recorded the `count`-th event named `name` that
  // matches `predicate` (payload => boolean); answers that event.
  async waitForEvent(label, name, { predicate = () => true, count = 1, timeoutMs = 10000 } = {}) {
    return waitFor(
      async () => {
        const matching = (await this.events(label, name)).filter((e) => predicate(e.payload));
        return matching.length >= count ? matching[count - 1] : undefined;
      },
      { timeoutMs, message: `event "${name}" in the ${label} page` },
    );
  }

  async clearEvents(label) {
    const page = await this.page(label);
    await page.evaluate(() => { window.__gkEvents = []; });
  }

  // config.json parsed, or undefined when it does not exist.
  readConfig() {
    if (!fs.existsSync(this.configPath)) return undefined;
    return JSON.parse(fs.readFileSync(this.configPath, 'utf8'));
  }

  async waitForConfig(predicate, { timeoutMs = 10000 } = {}) {
    return waitFor(
      () => {
        const config = this.readConfig();
        return config !== undefined && predicate(config) ? config : undefined;
      },
      { timeoutMs, message: 'config.json to match' },
    );
  }

  // --- X11 side -----------------------------------------------------------

  // The X window id (decimal) of a program window by label.
  async windowId(label, { timeoutMs = 10000 } = {}) {
    const title = WINDOW_TITLES[label];
    return waitFor(
      () => {
        const out = this.desktop.x('xdotool', ['search', '--all', '--pid', String(this.process.pid), '--name', `^${title}$`], {
          allowFailure: true,
        });
        return out.trim().split('\n').filter(Boolean)[0];
      },
      { timeoutMs, message: `the X window of ${label}` },
    );
  }

  // xprop of a window, parsed into { NAME: 'value text' }.
  async windowProperties(label) {
    const id = await this.windowId(label);
    const text = this.desktop.x('xprop', ['-id', id]);
    const props = {};
    let current = null;
    for (const line of text.split('\n')) {
      const m = /^([A-Za-z_0-9]+)(\([^)]*\))?\s*[:=]\s*(.*)$/.exec(line);
      if (m) {
        current = m[1];
        props[current] = m[3];
      } else if (current && line.startsWith('\t')) {
        props[current] += `\n${line.trim()}`;
      }
    }
    return props;
  }

  // _NET_WM_STATE atoms of a window, e.g. ['_NET_WM_STATE_ABOVE', ...].
  async netWmState(label) {
    const props = await this.windowProperties(label);
    return (props._NET_WM_STATE ?? '').split(',').map((s) => s.trim()).filter(Boolean);
  }

  // xwininfo of a window: { x, y, width, height, depth, mapState }.
  async windowInfo(label) {
    const id = await this.windowId(label);
    const text = this.desktop.x('xwininfo', ['-id', id]);
    const num = (re) => Number((re.exec(text) || [])[1]);
    return {
      id,
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
      depth: num(/Depth:\s+(\d+)/),
      mapState: (/Map State:\s+(\w+)/.exec(text) || [])[1],
    };
  }

  // Drags local files onto a window as a file manager would (XDND), to the
  // point (x, y) relative to the window's top-left; mode "drop" drops them,
  // "leave" takes them away again. Answers { accepted, finished }.
  async dragFiles(label, paths, { x = 50, y = 50, mode = 'drop' } = {}) {
    const info = await this.windowInfo(label);
    const out = this.desktop.x('/usr/bin/python3', [
      path.join(HERE, 'xdnd_drop.py'),
      info.id,
      String(info.x + x),
      String(info.y + y),
      mode,
      ...paths,
    ], { timeoutMs: 60000 }); // the script bounds each of its own waits
    return JSON.parse(out.trim().split('\n').pop());
  }

  // Waits until the window's map state (as xwininfo gives it: "IsViewable",
  // "IsUnMapped") is `state`.
  async waitForMapState(label, state, message = `the ${label} window to be ${state}`) {
    await waitFor(async () => (await this.windowInfo(label)).mapState === state, { message });
  }

  // Drags the pointer with the left button from `from` (screen coordinates)
  // by (dx, dy) in five steps. With `pressIn` (a page label), the pointer
  // starts moving only once that page has seen the press and one more bridge
  // round trip has passed: a press on a drag region moves the window only
  // once the page has asked over the bridge, and only while the button is
  // still down. With `until`, the button is held until until() answers (then
  // its answer is returned): a window manager takes a move or resize over
  // once it has read the program's request, which may be after the last
  // step, so meanwhile the pointer keeps stirring by a pixel and back, as a
  // hand does.
  async dragPointer(from, dx, dy, { pressIn, until, message = 'the drag to arrive' } = {}) {
    const page = pressIn ? await this.page(pressIn) : null;
    if (page) {
      await page.evaluate(() => {
        window.__gkDragPresses = 0;
        if (!window.__gkCountingDragPresses) {
          window.__gkCountingDragPresses = true;
          window.addEventListener('mousedown', () => { window.__gkDragPresses += 1; }, true);
        }
      });
    }
    this.xdotool('mousemove', from.x, from.y);
    this.xdotool('mousedown', 1);
    try {
      if (page) {
        await waitFor(() => page.evaluate(() => window.__gkDragPresses > 0), { message: `the ${pressIn} page to see the press` });
        await this.invoke(pressIn, 'get_settings');
      }
      for (let step = 1; step <= 5; step++) {
        this.xdotool('mousemove', from.x + Math.round((dx * step) / 5), from.y + Math.round((dy * step) / 5));
      }
      if (!until) return undefined;
      const to = { x: from.x + dx, y: from.y + dy };
      return await waitFor(
        async () => {
          const answer = await until();
          if (answer) return answer;
          this.xdotool('mousemove', to.x + 1, to.y);
          this.xdotool('mousemove', to.x, to.y);
          return undefined;
        },
        { message },
      );
    } finally {
      this.xdotool('mouseup', 1);
    }
  }

  // Waits until the character page has loaded its half-red frame and the
  // screen shows red at (x, y); the screenshot that shows it is left in `shot`.
  async waitForHalfRedOnScreen(shot, x, y) {
    const page = await this.page('character');
    await waitFor(() => page.evaluate((side) => {
      const img = document.getElementById('sprite');
      return img.complete && img.naturalWidth === side;
    }, HALF_RED_SIDE), { message: 'the frame to load' });
    await waitFor(async () => {
      await this.screenshot(shot);
      const [r, g, b] = this.desktop.pixel(shot, x, y);
      return r > 200 && g < 40 && b < 40;
    }, { message: 'the red half of the frame on screen' });
  }

  // Runs xdotool with the given arguments on this desktop.
  xdotool(...args) {
    return this.desktop.x('xdotool', args.map(String));
  }

  // A PNG of the whole screen (or of one window by label) written to `file`.
  async screenshot(file, label) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const target = label ? await this.windowId(label) : 'root';
    this.desktop.x('import', ['-window', target, file]);
    return file;
  }

  // Stops the program (and only the program): the pages go with it.
  async stop() {
    if (this.browser) {
      try { this.browser.disconnect(); } catch { /* already gone */ }
      this.browser = null;
    }
    if (this.process) await stopProcess(this.process);
    this.pages = {};
  }

  // Stops the program and starts it again on the same desktop and settings
  // folder; answers the new App.
  async restart(options = {}) {
    await this.stop();
    this.desktop.apps.delete(this);
    return this.desktop.launchApp({
      env: this.extraEnv,
      args: this.args,
      noRenderingVariables: this.noRenderingVariables,
      bin: this.bin,
      ...options,
      dataHome: this.dataHome,
    });
  }

  // Waits for the program to exit by itself; answers { code, signal }.
  async waitForExit({ timeoutMs = 10000 } = {}) {
    return Promise.race([
      this.process.exited,
      delay(timeoutMs).then(() => { throw new Error(`the program did not exit within ${timeoutMs} ms`); }),
    ]);
  }
}

// ---------------------------------------------------------------------------
// One call for the usual case: a private desktop with the program on it,
// both stopped after the test `t` (node:test context), whatever its outcome.
// Options are those of Desktop.start and App.launch together.
export async function startApp(t, options = {}) {
  const desktop = new Desktop();
  if (t?.after) t.after(() => desktop.stop());
  try {
    await desktop.start(options);
    const app = await desktop.launchApp(options);
    app.stopAll = () => desktop.stop();
    return app;
  } catch (e) {
    if (!t?.after) await desktop.stop();
    throw e;
  }
}

// A desktop alone (for tests that start and restart the program).
export async function startDesktop(t, options = {}) {
  const desktop = new Desktop();
  if (t?.after) t.after(() => desktop.stop());
  await desktop.start(options);
  return desktop;
}

// Writes a small PNG (solid colour) and answers its path; uses ImageMagick.
export function makePng(file, { width = 8, height = 8, color = 'red' } = {}) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('convert', ['-size', `${width}x${height}`, `xc:${color}`, `PNG32:${file}`]);
  return file;
}

// A 20 x 20 frame whose left half is red and right half fully transparent:
// where a window shows it, the desktop must show through the right half.
export const HALF_RED_SIDE = 20;
export function makeHalfRedPng(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('convert', ['-size', `${HALF_RED_SIDE}x${HALF_RED_SIDE}`, 'xc:none', '-fill', 'red',
    '-draw', `rectangle 0,0 ${HALF_RED_SIDE / 2 - 1},${HALF_RED_SIDE - 1}`, `PNG32:${file}`]);
  return file;
}

export function hasCommand(name) {
  return commandExists(name);
}
