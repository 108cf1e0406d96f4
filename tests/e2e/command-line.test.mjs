// The program takes no command-line arguments: neither Qt's own options nor
// Chromium switches after --webEngineArgs change it. (The tests reach the
// pages through QTWEBENGINE_REMOTE_DEBUGGING, an environment setting.)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { Desktop, WINDOW_TITLES, freePort, waitFor } from './lib/harness.mjs';

// Names of the program's windows that are shown on the X display.
function shownWindowNames(app) {
  const ids = app.desktop
    .x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.process.pid), '--name', '.'], {
      allowFailure: true,
    })
    .split('\n')
    .filter(Boolean);
  return ids.map((id) => app.desktop.x('xdotool', ['getwindowname', id], { allowFailure: true }).trim());
}

// A display name that no X server answers.
function unusedDisplay() {
  for (let n = 9000; ; n++) {
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
  }
}

describe('command-line arguments', () => {
  let desktop;
  before(async () => {
    desktop = await new Desktop().start();
  });
  after(() => desktop?.stop());

  test("Qt's options for the display and platform are not taken", async () => {
    const app = await desktop.launchApp({ args: ['-platform', 'offscreen', '-display', unusedDisplay()] });
    try {
      // The windows are on the test's display all the same.
      const names = await waitFor(
        () => {
          const shown = shownWindowNames(app);
          return shown.includes(WINDOW_TITLES.control) && shown.includes(WINDOW_TITLES.emote) ? shown : undefined;
        },
        { timeoutMs: 20000, message: 'the control and emote windows on the X display' },
      );
      assert.ok(!names.includes(WINDOW_TITLES.character), `shown: ${names}`);
      assert.equal(await app.invoke('control', 'get_settings').then((s) => s.sensitivityThreshold), 35);
    } finally {
      await app.stop();
    }
  });

  test("Qt's window options and the web engine's switches are not taken", async () => {
    const extraPort = await freePort();
    const app = await desktop.launchApp({
      // Qt ignores the arguments' Chromium switches whenever
      // QTWEBENGINE_CHROMIUM_FLAGS is set, and the program sets it itself on
      // the software path; asking for the hardware path keeps it unset.
      noRenderingVariables: true,
      env: { QSG_RHI_BACKEND: 'opengl' },
      args: [
        '-qwindowtitle', 'Renamed',
        '-qwindowgeometry', '300x200+7+9',
        '-reverse',
        '-style', 'fusion',
        '--webEngineArgs',
        '--js-flags=--expose-gc',
        `--remote-debugging-port=${extraPort}`,
      ],
    });
    try {
      // DevTools listens where the environment says, and only there.
      const listening = [...app.output.matchAll(/DevTools listening on ws:\/\/[^:]+:(\d+)\//g)].map((m) => Number(m[1]));
      assert.ok(listening.length > 0, app.output);
      assert.ok(!listening.includes(extraPort), `DevTools listens on ${listening}; ${extraPort} was only an argument`);

      // V8 got no flags: `gc` would be a function with --expose-gc.
      for (const label of ['control', 'character', 'emote']) {
        const page = await app.page(label);
        assert.equal(await page.evaluate(() => typeof globalThis.gc), 'undefined', label);
      }

      // Window title and geometry are the program's own.
      const names = await waitFor(
        () => {
          const shown = shownWindowNames(app);
          return shown.includes(WINDOW_TITLES.control) || shown.includes('Renamed') ? shown : undefined;
        },
        { timeoutMs: 20000, message: 'the control window on the X display' },
      );
      assert.ok(!names.includes('Renamed'), `shown: ${names}`);
      const control = await app.windowInfo('control');
      assert.deepEqual([control.width, control.height], [420, 640]);
    } finally {
      await app.stop();
    }
  });
});
