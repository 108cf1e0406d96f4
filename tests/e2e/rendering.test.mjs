// How the program draws. Started as the desktop menu starts it (no rendering
// variables at all) on the headless desktop, which has no GPU that would
// draw, it runs the web engine with its GPU off and Qt Quick's software
// renderer, and its windows still render and stay see-through. What the user
// sets in Qt's or the web engine's own variables wins. Standard error carries
// no report of the web engine's set-up unless the user's logging rules ask
// for it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Desktop, makeHalfRedPng, waitFor } from './lib/harness.mjs';
import { descendants } from './bench/measure.mjs';

// Screen 1600 x 900: the control window in the top-left corner, the
// character and emote windows beside it, the bottom-right corner bare.
const SCREEN = '1600x900x24';
const CHARACTER_AT = { x: 500, y: 100 };
const EMOTE_AT = { x: 1000, y: 200 };
const BARE_DESKTOP = { x: 1580, y: 880 };

// What Qt Quick prints (with QSG_INFO set) when it loads its software renderer.
const QUICK_SOFTWARE = /qt\.scenegraph\.general: Loading backend software/;
// The first line of the web engine's set-up report.
const WEB_ENGINE_REPORT = /qt\.webenginecontext:/;

let desktop;
let framePath;

before(async () => {
  desktop = await new Desktop().start({ screen: SCREEN });
  framePath = makeHalfRedPng(path.join(desktop.tmp, 'half.png'));
});

after(async () => {
  await desktop?.stop();
});

// The command lines of the program's processes, its own first, as lists of
// words. (The web engine's zygote retitles the processes it starts: their
// command line is then one string with spaces.)
function commandLines(app) {
  const lines = [];
  for (const pid of descendants(app.process.pid)) {
    try {
      lines.push(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0\s]+/).filter(Boolean));
    } catch { /* gone */ }
  }
  return lines;
}

// How the web engine's processes were started: its renderers (one or more)
// and whether any of them is a separate GPU process. Renderers are told
// "--disable-gpu-compositing" when the web engine's GPU is off.
function webEngineProcesses(app) {
  const lines = commandLines(app);
  const renderers = lines.filter((args) => args.includes('--type=renderer'));
  return {
    renderers: renderers.length,
    softwareCompositing: renderers.filter((args) => args.includes('--disable-gpu-compositing')).length,
    gpuProcesses: lines.filter((args) => args.includes('--type=gpu-process')).length,
  };
}

const pixel = (file, x, y) => desktop.pixel(file, x, y);

// How many pixels differ between two images of the same size.
function differingPixels(a, b) {
  const result = spawnSync('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8', timeout: 30000 });
  const count = Number(result.stderr.trim());
  if (result.status === 2 || !Number.isFinite(count)) throw new Error(`compare failed: ${result.stderr}`);
  return count;
}

function launch(options) {
  return desktop.launchApp({ noRenderingVariables: true, ...options });
}

describe('started with no rendering variables on a desktop without a GPU', () => {
  let app;
  before(async () => {
    app = await launch({
      env: { QSG_INFO: '1' },
      config: {
        activeProfile: 'Default',
        profiles: {
          Default: {
            idleFrames: [framePath],
            characterWindow: { ...CHARACTER_AT, width: 400, height: 400, locked: true },
            emoteWindow: { ...EMOTE_AT, width: 500, height: 500 },
          },
        },
      },
    });
    app.xdotool('windowmove', await app.windowId('control'), 0, 0);
  });
  after(() => app?.stop());

  test('it draws in software, and every window renders and stays see-through', async () => {
    // The web engine without its GPU, Qt Quick in software.
    const processes = webEngineProcesses(app);
    assert.ok(processes.renderers >= 1, JSON.stringify(processes));
    assert.equal(processes.softwareCompositing, processes.renderers, 'every renderer composites in software');
    assert.equal(processes.gpuProcesses, 0, 'no GPU process');
    await waitFor(() => QUICK_SOFTWARE.test(app.output), { message: "Qt Quick's word that it draws in software" });

    // The control page is on screen as the web engine drew it...
    const control = await app.page('control');
    const engineShot = path.join(desktop.tmp, 'control-engine.png');
    const screenShot = path.join(desktop.tmp, 'control-screen.png');
    await waitFor(async () => {
      await control.screenshot({ path: engineShot });
      await app.screenshot(screenShot, 'control');
      return differingPixels(engineShot, screenShot) === 0;
    }, { timeoutMs: 15000, message: 'the control window to show what the page drew' });
    // ...and the page drew something: its background and more.
    const pageBackground = await control.evaluate(() =>
      getComputedStyle(document.body).backgroundColor.match(/\d+/g).slice(0, 3).map(Number));
    assert.deepEqual(pixel(screenShot, 5, 5), pageBackground);
    const colours = Number(desktop.x('identify', ['-format', '%k', screenShot]).trim());
    assert.ok(colours > 50, `${colours} colours on the control window`);

    // The character window shows its frame, and the desktop shows through
    // the frame's transparent half and the empty emote window.
    assert.equal(await app.invoke('control', 'launch_character'), null);
    const shot = path.join(desktop.tmp, 'desktop.png');
    const { x, y } = CHARACTER_AT;
    await app.waitForHalfRedOnScreen(shot, x + 100, y + 200);
    const background = pixel(shot, BARE_DESKTOP.x, BARE_DESKTOP.y);
    assert.notDeepEqual(background, [0, 0, 0], 'the desktop has a colour of its own');
    assert.deepEqual(pixel(shot, x + 300, y + 200), background, "the character window's transparent half");
    assert.equal((await app.windowInfo('emote')).mapState, 'IsViewable');
    assert.deepEqual(pixel(shot, EMOTE_AT.x + 250, EMOTE_AT.y + 250), background, 'the empty emote window');
  });

  test('standard error carries no report of the web engine', () => {
    assert.doesNotMatch(app.output, WEB_ENGINE_REPORT);
    assert.doesNotMatch(app.output, /^(GL Type|Init Parameters|Surface Type):/m);
  });
});

describe("the user's own variables win", () => {
  const logFile = () => {
    const file = path.join(desktop.tmp, 'logging.ini');
    fs.writeFileSync(file, '[Rules]\nqt.webenginecontext.info=true\n');
    return file;
  };
  // software: the web engine's GPU off and Qt Quick in software; report: the
  // web engine's set-up report on standard error.
  const cases = [
    { what: 'logging rules asking for the report', env: () => ({ QT_LOGGING_RULES: 'qt.webenginecontext.info=true' }),
      software: true, report: true },
    { what: 'a logging rules file asking for the report', env: () => ({ QT_LOGGING_CONF: logFile() }),
      software: true, report: true },
    { what: 'logging rules about something else', env: () => ({ QT_LOGGING_RULES: 'qt.qpa.*=false' }),
      software: true, report: false },
    { what: 'a web engine switch not about the GPU', env: () => ({ QTWEBENGINE_CHROMIUM_FLAGS: '--js-flags=--expose-gc' }),
      software: true, report: false, exposesGc: true },
    { what: 'a web engine switch about the GPU', env: () => ({ QTWEBENGINE_CHROMIUM_FLAGS: '--ignore-gpu-blocklist' }),
      software: false, report: false },
    { what: "Qt Quick's OpenGL backend", env: () => ({ QSG_RHI_BACKEND: 'opengl' }), software: false, report: false },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const app = await launch({ env: { QSG_INFO: '1', ...c.env() } });
      try {
        const processes = webEngineProcesses(app);
        assert.ok(processes.renderers >= 1, JSON.stringify(processes));
        assert.equal(processes.softwareCompositing, c.software ? processes.renderers : 0, JSON.stringify(processes));
        if (c.software) {
          await waitFor(() => QUICK_SOFTWARE.test(app.output), { message: "Qt Quick's word that it draws in software" });
        } else {
          assert.doesNotMatch(app.output, QUICK_SOFTWARE);
        }
        if (c.report) {
          assert.match(app.output, WEB_ENGINE_REPORT);
          // The report tells the same: the web engine's GPU is off.
          assert.match(app.output, /^GL Type: disabled$/m);
          assert.match(app.output, /^ +\* +disable-gpu\b/m);
        } else {
          assert.doesNotMatch(app.output, WEB_ENGINE_REPORT);
        }
        if (c.exposesGc) {
          const page = await app.page('control');
          assert.equal(await page.evaluate(() => typeof globalThis.gc), 'function', "the user's switch reached V8");
        }
      } finally {
        await app.stop();
      }
    });
  }
});
