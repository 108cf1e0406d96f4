// The character window at fractional scale factors: a window the window
// manager moves near an edge or a centre line lands exactly on it, and
// config.json keeps the place where the window really is, for window sizes
// whose logical and physical pixels do not line up.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp, waitFor } from './lib/harness.mjs';

// The physical screen; in logical pixels it is this divided by the scale.
const SCREEN = { width: 1920, height: 1080 };
// Off the physical pixel grid at 1.5 and 1.25 (151.5, 126.25, 199.5, 166.25 px).
const SIDES = [101, 133];
// Where the window starts, away from every edge and centre line.
const START = { x: 150, y: 120 };

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

for (const scale of [1.5, 1.25]) {
  test(`at scale ${scale} a moved window is stored where it stands, snapped or not`, async (t) => {
    const app = await startApp(t, {
      screen: `${SCREEN.width}x${SCREEN.height}x24`,
      env: { QT_SCALE_FACTOR: String(scale) },
      config: {
        activeProfile: 'Default',
        profiles: { Default: { characterWindow: { ...START, width: 400, height: 400 } } },
      },
    });
    await app.invoke('control', 'launch_character');
    await app.waitForMapState('character', 'IsViewable', 'the character window to map');
    const id = await app.windowId('character');
    const stored = () => app.readConfig().profiles.Default.characterWindow;
    const monitor = { width: SCREEN.width / scale, height: SCREEN.height / scale };

    for (const side of SIDES) {
      // The window manager sizes the window; the size it reports is stored.
      const physicalSide = Math.round(side * scale);
      app.xdotool('windowsize', id, physicalSide, physicalSide);
      const size = physicalSide / scale;
      await app.waitForConfig((c) => {
        const w = c.profiles.Default.characterWindow;
        return near(w.width, size, 1e-9) && near(w.height, size, 1e-9);
      }, { timeoutMs: 5000 }).catch(() => assert.fail(`size ${side}: stored ${JSON.stringify(stored())}`));

      const right = monitor.width - size;
      const bottom = monitor.height - size;
      const centreX = (monitor.width - size) / 2;
      const centreY = (monitor.height - size) / 2;
      // [where the window manager puts it (logical), where it must end up]
      const moves = [
        ['x on the right edge', { x: right - 8, y: START.y }, { x: right, y: START.y }],
        ['x on the centre line, y on the bottom edge', { x: centreX + 8, y: bottom - 8 }, { x: centreX, y: bottom }],
        ['y on the centre line', { x: START.x + 40, y: centreY - 8 }, { x: START.x + 40, y: centreY }],
        ['x and y on the end edges', { x: right - 17, y: bottom - 3 }, { x: right, y: bottom }],
        ['nothing near', { x: START.x + 3, y: START.y + 5 }, { x: START.x + 3, y: START.y + 5 }],
      ];
      for (const [name, from, to] of moves) {
        const label = `size ${side}, ${name}`;
        app.xdotool('windowmove', id, Math.round(from.x * scale), Math.round(from.y * scale));
        // The window stands on the physical pixel nearest the target...
        const target = { x: Math.round(to.x * scale), y: Math.round(to.y * scale) };
        await waitFor(async () => {
          const info = await app.windowInfo('character');
          return near(info.x, target.x, 0.5) && near(info.y, target.y, 0.5);
        }, { timeoutMs: 5000, message: `${label}: the window at ${JSON.stringify(target)}` });
        // ...and the store holds exactly that place in logical pixels.
        await app.waitForConfig((c) => {
          const w = c.profiles.Default.characterWindow;
          return near(w.x, target.x / scale, 1e-9) && near(w.y, target.y / scale, 1e-9);
        }, { timeoutMs: 5000 }).catch(() =>
          assert.fail(`${label}: expected ${JSON.stringify({ x: target.x / scale, y: target.y / scale })}, stored ${JSON.stringify(stored())}`));
      }
    }
  });
}

test('at scale 1.5 the start-up placement is kept as stored, also once shown, and the emote window is centred with its stored size', async (t) => {
  const scale = 1.5;
  const app = await startApp(t, {
    screen: `${SCREEN.width}x${SCREEN.height}x24`,
    env: { QT_SCALE_FACTOR: String(scale) },
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          characterWindow: { x: 300.3, y: 200.2, width: 101, height: 133, locked: true },
          emoteWindow: { x: null, y: null, width: 600, height: 400 },
        },
      },
    },
  });
  // Each window stands on the physical pixels nearest its stored place.
  await waitFor(async () => {
    const info = await app.windowInfo('character');
    return info.x === 450 && info.y === 300 && info.width === 152 && info.height === 200;
  }, { message: 'the hidden character window in place' });
  await waitFor(async () => {
    const info = await app.windowInfo('emote');
    return info.width === 900 && info.height === 600 && info.x === (SCREEN.width - 900) / 2 && info.y === (SCREEN.height - 600) / 2;
  }, { message: 'the emote window centred' });
  await app.invoke('control', 'get_settings');
  // Placing the windows at start changed nothing in the store.
  const stored = app.readConfig().profiles.Default;
  assert.deepEqual(
    [stored.characterWindow.x, stored.characterWindow.y, stored.characterWindow.width, stored.characterWindow.height],
    [300.3, 200.2, 101, 133],
  );
  assert.deepEqual([stored.emoteWindow.x, stored.emoteWindow.y], [null, null]);

  // Shown, the locked window keeps its place and size.
  await app.invoke('control', 'launch_character');
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  await app.invoke('control', 'get_settings');
  const shown = await app.windowInfo('character');
  assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [450, 300, 152, 200]);
  assert.deepEqual(app.readConfig().profiles.Default.characterWindow, stored.characterWindow);
});
