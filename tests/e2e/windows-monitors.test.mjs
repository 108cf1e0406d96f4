// Two monitors side by side at scale factor 1.5: a window moved onto the
// second monitor snaps to that monitor's own edges and centre line (and to
// nothing else), and config.json holds physical pixels ÷ 1.5 there, as on the
// first monitor.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp, waitFor } from './lib/harness.mjs';

const SCALE = 1.5;
const SIDE = 300; // the character window's side, physical
const Y = 300; // away from every horizontal edge and centre line

// Physical pixels. The first layout is two 960 x 1080 monitors (in logical
// pixels the second spans x 640 to 1280); in the second, the second monitor's
// width is no whole number of logical pixels (1366 / 1.5).
const FIRST = { x: 0, y: 0, width: 960, height: 1080 };
const layouts = [
  { screen: '1920x1080x24', second: { x: 960, y: 0, width: 960, height: 1080, primary: true } },
  { screen: '2326x1080x24', second: { x: 960, y: 0, width: 1366, height: 768, primary: true } },
];

for (const { screen, second } of layouts) {
  const size = `${second.width} x ${second.height}`;
  test(`on a second monitor (${size}) at scale ${SCALE} a moved window snaps to that monitor's edges and centre line, and config.json holds physical ÷ ${SCALE}`, async (t) => {
    const app = await startApp(t, {
      screen,
      monitors: [FIRST, second],
      env: { QT_SCALE_FACTOR: String(SCALE) },
      config: {
        activeProfile: 'Default',
        profiles: {
          Default: {
            characterWindow: { x: 100, y: Y / SCALE, width: SIDE / SCALE, height: SIDE / SCALE },
            emoteWindow: { x: null, y: null, width: 500, height: 500 },
          },
        },
      },
    });
    // The emote window, never moved, starts in the middle of the monitor it is on.
    const emote = await app.windowInfo('emote');
    assert.deepEqual(
      [emote.x, emote.y, emote.width, emote.height],
      [FIRST.x + (FIRST.width - 750) / 2, FIRST.y + (FIRST.height - 750) / 2, 750, 750],
    );

    await app.invoke('control', 'launch_character');
    await app.waitForMapState('character', 'IsViewable', 'the character window to map');
    const id = await app.windowId('character');
    const stored = () => app.readConfig().profiles.Default.characterWindow;

    const centreLine = second.x + second.width / 2;
    const rightEdge = second.x + second.width;
    // [what, where the window manager puts its left edge, where it must end up] (physical x)
    const moves = [
      ['6 px right of the left edge', second.x + 6, second.x],
      ['its centre 9 px right of the centre line', centreLine + 9 - SIDE / 2, centreLine - SIDE / 2],
      ['its right edge 6 px short of the right edge', rightEdge - 6 - SIDE, rightEdge - SIDE],
      ['in the middle, near nothing', centreLine + 6, centreLine + 6],
    ];
    for (const [what, from, to] of moves) {
      app.xdotool('windowmove', id, from, Y);
      await waitFor(async () => {
        const info = await app.windowInfo('character');
        return info.x === to && info.y === Y;
      }, { timeoutMs: 5000, message: `${what}: the window at x ${to}` }).catch(async (e) => {
        assert.fail(`${e.message}; it is at x ${(await app.windowInfo('character')).x}`);
      });
      await app.waitForConfig((c) => {
        const w = c.profiles.Default.characterWindow;
        return w.x === to / SCALE && w.y === Y / SCALE;
      }, { timeoutMs: 5000 }).catch(() =>
        assert.fail(`${what}: expected x ${to / SCALE}, stored ${JSON.stringify(stored())}`));
      // Still there once stored: nothing snaps it anywhere else.
      assert.equal((await app.windowInfo('character')).x, to, what);
    }
  });
}
