// The character window's place and size through resizes at scale factor 1.5,
// where a logical pixel is not a whole number of physical pixels: a move that
// comes with a resize is stored; the program's own size changes and lock
// changes leave the window where it is; and a size the window manager adjusts
// is the size the window keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startApp, waitFor } from './lib/harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SCALE = 1.5;

// Starts the program with the character window at a physical place and side
// (and unlocked), and shows it.
async function launch(t, { x, y, side }) {
  const app = await startApp(t, {
    screen: '1920x1080x24',
    env: { QT_SCALE_FACTOR: String(SCALE) },
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: { characterWindow: { x: x / SCALE, y: y / SCALE, width: side / SCALE, height: side / SCALE } },
      },
    },
  });
  await app.invoke('control', 'launch_character');
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  return app;
}

// Runs lib/x_window.py on the app's desktop (another client acting on a window).
function xWindow(app, ...args) {
  return app.desktop.x('/usr/bin/python3', [path.join(HERE, 'lib', 'x_window.py'), ...args.map(String)]);
}

const stored = (app) => app.readConfig().profiles.Default.characterWindow;
const geometry = (info) => ({ x: info.x, y: info.y, width: info.width, height: info.height });

// Waits until the window has the physical geometry `expected` (some of x, y,
// width, height) in X and config.json holds the same in logical pixels.
async function placed(app, expected, what) {
  await waitFor(async () => {
    const info = await app.windowInfo('character');
    return Object.entries(expected).every(([k, v]) => info[k] === v);
  }, { timeoutMs: 5000, message: `${what}: the window at ${JSON.stringify(expected)}` }).catch(async (e) =>
    assert.fail(`${e.message}; it is at ${JSON.stringify(geometry(await app.windowInfo('character')))}`));
  await app.waitForConfig((c) => {
    const w = c.profiles.Default.characterWindow;
    return Object.entries(expected).every(([k, v]) => w[k] === v / SCALE);
  }, { timeoutMs: 5000 }).catch(() =>
    assert.fail(`${what}: expected ${JSON.stringify(expected)} ÷ ${SCALE}, stored ${JSON.stringify(stored(app))}`));
}

test('a move that comes with a resize is stored, and the next nudge starts from there', async (t) => {
  const app = await launch(t, { x: 600, y: 300, side: 300 });
  const id = await app.windowId('character');

  // Another client moves and resizes the window in one request.
  xWindow(app, 'configure', id, 540, 300, 360, 300);
  await placed(app, { x: 540, y: 300, width: 360, height: 300 }, 'moved and resized by another client');
  app.xdotool('key', 'ctrl+Right'); // 10 logical pixels right of the stored place
  await placed(app, { x: 555, y: 300, width: 360 }, 'nudged right');

  // The window's own left edge dragged 60 px to the left: the place is stored
  // as the window follows the pointer, before the button is let go.
  const start = await app.windowInfo('character');
  const from = { x: start.x + 2, y: start.y + start.height / 2 };
  await app.dragPointer(from, -60, 0, {
    until: async () => {
      if ((await app.windowInfo('character')).x !== start.x - 60) return false;
      await placed(app, { x: start.x - 60, width: start.width + 60 }, 'while the left edge is dragged');
      return true;
    },
    message: 'the left edge to follow the pointer',
  });
  await placed(app, { x: start.x - 60, y: start.y, width: start.width + 60, height: start.height }, 'the left edge let go');
  app.xdotool('key', 'ctrl+Left');
  await placed(app, { x: start.x - 75, y: start.y, width: start.width + 60 }, 'nudged left');
});

test(`size nudges and lock changes leave a window at an odd physical place where it is, at scale ${SCALE}`, async (t) => {
  const at = { x: 301, y: 451 };
  const app = await launch(t, { ...at, side: 312 });
  const stays = async (what) => {
    const info = await app.windowInfo('character');
    assert.deepEqual({ x: info.x, y: info.y }, at, `${what}: the window moved`);
    const w = stored(app);
    assert.deepEqual({ x: w.x, y: w.y }, { x: at.x / SCALE, y: at.y / SCALE }, `${what}: stored place`);
  };
  await stays('shown');

  const keys = ['equal', 'equal', 'minus', 'equal', 'minus', 'minus', 'equal', 'equal', 'minus', 'equal'];
  for (const locked of [false, true]) {
    assert.equal(await app.invoke('control', 'set_locked', { value: locked }), null);
    await app.waitForConfig((c) => c.profiles.Default.characterWindow.locked === locked);
    await stays(`locked ${locked}`);
    for (const [i, key] of keys.entries()) {
      const what = `locked ${locked}, Ctrl+${key} (${i + 1} of ${keys.length})`;
      const before = await app.windowInfo('character');
      app.xdotool('key', `ctrl+${key}`);
      // The window takes its new size, and the store follows it.
      await waitFor(async () => {
        const info = await app.windowInfo('character');
        const w = stored(app);
        return info.width !== before.width && w.width === info.width / SCALE && w.height === info.height / SCALE;
      }, { timeoutMs: 5000, message: `${what}: the new size in X and stored` }).catch(async (e) =>
        assert.fail(`${e.message}; window ${JSON.stringify(geometry(await app.windowInfo('character')))}, stored ${JSON.stringify(stored(app))}`));
      await stays(what);
    }
  }
  assert.equal(await app.invoke('control', 'set_locked', { value: false }), null);
  await app.invoke('control', 'get_settings');
  await stays('unlocked again');
});

test('a size the window manager adjusts is the size a locked window keeps', async (t) => {
  const at = { x: 301, y: 451 };
  const app = await launch(t, { ...at, side: 312 });
  const id = await app.windowId('character');
  // The window manager allows at most 330 x 330; the size nudge asks for
  // 312 × 1.08 = 337 and gets 330.
  xWindow(app, 'max-size', id, 330, 330);
  assert.equal(await app.invoke('control', 'nudge_character_size', { grow: true }), null);
  await placed(app, { ...at, width: 330, height: 330 }, 'grown as far as allowed');

  assert.equal(await app.invoke('control', 'set_locked', { value: true }), null);
  // Locked at the size the window has, not at the one asked for.
  const hints = await waitFor(() => {
    const h = JSON.parse(xWindow(app, 'size-hints', id));
    return h.min ? h : undefined;
  }, { message: 'the locked size in the size hints' });
  assert.deepEqual(hints, { min: [330, 330], max: [330, 330] });
  await app.invoke('control', 'get_settings');
  await placed(app, { ...at, width: 330, height: 330 }, 'locked');
  assert.equal(stored(app).locked, true);

  // Shown again, it is still held at that size.
  await app.invoke('control', 'hide_character');
  await app.waitForMapState('character', 'IsUnMapped', 'the character window to hide');
  await app.invoke('control', 'launch_character');
  await app.waitForMapState('character', 'IsViewable', 'the character window to map again');
  await waitFor(() => JSON.stringify(JSON.parse(xWindow(app, 'size-hints', id))) === JSON.stringify(hints), {
    message: 'the locked size in the size hints once shown again',
  });
  await placed(app, { ...at, width: 330, height: 330 }, 'shown again');
});
