// The avatar windows on a real X11 desktop: visibility, transparency, window
// manager hints, snapping to the screen edge, click-through and the emote
// window's reposition mode.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { Desktop, makeHalfRedPng, waitFor } from './lib/harness.mjs';

// Screen 1280 x 800. Places chosen away from every edge and centre line, so
// nothing snaps unless a test wants it to.
const CHARACTER_AT = { x: 700, y: 150 };

let desktop;
let app;
let framePath;

before(async () => {
  desktop = new Desktop();
  await desktop.start({ screen: '1280x800x24' });
  framePath = makeHalfRedPng(path.join(desktop.tmp, 'half.png'));
  app = await desktop.launchApp({
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          idleFrames: [framePath],
          characterWindow: { ...CHARACTER_AT, width: 400, height: 400, locked: true },
        },
      },
    },
  });
  // Keep the control window in the top-left corner, out of the character's way.
  app.xdotool('windowmove', await app.windowId('control'), 0, 0);
});

after(async () => {
  await desktop?.stop();
});

const pixel = (file, x, y) => desktop.pixel(file, x, y);

// Records left presses that reach a page, with the page-relative position.
async function recordPresses(label) {
  const page = await app.page(label);
  await page.evaluate(() => {
    window.__presses = [];
    if (!window.__pressHook) {
      window.__pressHook = true;
      window.addEventListener('mousedown', (e) => window.__presses.push({ x: e.clientX, y: e.clientY }), true);
    }
  });
}

async function presses(label) {
  return (await app.page(label)).evaluate(() => window.__presses.length);
}

async function mapState(label) {
  return (await app.windowInfo(label)).mapState;
}

test('the character window starts hidden and shows on launch; the emote window is up from the start', async () => {
  assert.equal(await mapState('character'), 'IsUnMapped');
  assert.equal(await mapState('emote'), 'IsViewable');

  assert.equal(await app.invoke('control', 'launch_character'), null);
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  const info = await app.windowInfo('character');
  assert.deepEqual([info.x, info.y, info.width, info.height], [CHARACTER_AT.x, CHARACTER_AT.y, 400, 400]);
  assert.equal(info.depth, 32, 'a 32-bit visual, so the window can be transparent');
});

test('both avatar windows are frameless, above others and off the taskbar', async () => {
  await app.invoke('control', 'launch_character');
  for (const label of ['character', 'emote']) {
    const props = await app.windowProperties(label);
    const motif = props._MOTIF_WM_HINTS.split(',').map((s) => Number(s.trim()));
    assert.equal(motif[2], 0, `${label}: no decorations (${props._MOTIF_WM_HINTS})`);
    assert.equal(props._NET_FRAME_EXTENTS.replace(/\s/g, ''), '0,0,0,0', `${label}: no frame`);
    const state = await app.netWmState(label);
    for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
      assert.ok(state.includes(atom), `${label}: ${atom} in ${state}`);
    }
  }
});

test('empty parts of the character window show the desktop behind it', async () => {
  await app.invoke('control', 'launch_character');
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  const shot = path.join(desktop.tmp, 'transparent.png');
  const { x, y } = CHARACTER_AT;
  const background = pixel(await app.screenshot(shot), 1250, 780);
  await app.waitForHalfRedOnScreen(shot, x + 100, y + 200);
  assert.deepEqual(pixel(shot, x + 300, y + 200), background, 'the transparent half shows the desktop');
  assert.notDeepEqual(background, [0, 0, 0]);
});

test('a window moved near the left edge snaps to it and the snapped place is stored', async () => {
  await app.invoke('control', 'launch_character');
  const id = await app.windowId('character');
  app.xdotool('windowmove', id, 10, 300);
  const config = await app.waitForConfig((c) => {
    const w = c.profiles.Default.characterWindow;
    return w.x === 0 && w.y === 300;
  });
  assert.equal(config.profiles.Default.characterWindow.width, 400);
  await waitFor(async () => {
    const info = await app.windowInfo('character');
    return info.x === 0 && info.y === 300;
  }, { message: 'the window on the edge' });

  // Back where the other tests expect it (nothing snaps there).
  app.xdotool('windowmove', id, CHARACTER_AT.x, CHARACTER_AT.y);
  await app.waitForConfig((c) => c.profiles.Default.characterWindow.x === CHARACTER_AT.x);
});

test('always-on-top switches live and the window stays visible', async () => {
  await app.invoke('control', 'launch_character');
  assert.equal(await app.invoke('control', 'set_always_on_top', { value: false }), null);
  await waitFor(async () => !(await app.netWmState('character')).includes('_NET_WM_STATE_ABOVE'), {
    message: 'ABOVE to go',
  });
  assert.equal(await mapState('character'), 'IsViewable');
  assert.equal(app.readConfig().profiles.Default.characterWindow.alwaysOnTop, false);

  await app.invoke('control', 'set_always_on_top', { value: true });
  await waitFor(async () => (await app.netWmState('character')).includes('_NET_WM_STATE_ABOVE'), {
    message: 'ABOVE to return',
  });
  assert.equal(app.readConfig().profiles.Default.characterWindow.alwaysOnTop, true);
});

test('the size nudge resizes the window and the new size is stored', async () => {
  await app.invoke('control', 'launch_character');
  assert.equal(await app.invoke('control', 'nudge_character_size', { grow: true }), null);
  await app.waitForConfig((c) => c.profiles.Default.characterWindow.width === 432);
  await waitFor(async () => (await app.windowInfo('character')).width === 432, { message: 'the window to grow' });
  await app.invoke('control', 'nudge_character_size', { grow: false });
  await app.waitForConfig((c) => c.profiles.Default.characterWindow.width === 400);
});

test('a click-through character window lets a click reach the window below', async () => {
  await app.invoke('control', 'launch_character');
  // Put the control window under the character window.
  app.xdotool('windowmove', await app.windowId('control'), 650, 100);
  await waitFor(async () => (await app.windowInfo('control')).x >= 650, { message: 'the control window to move' });
  await recordPresses('control');
  await recordPresses('character');
  const point = [CHARACTER_AT.x + 200, CHARACTER_AT.y + 200];

  app.xdotool('mousemove', ...point, 'click', '1');
  await waitFor(async () => (await presses('character')) === 1, { message: 'the press in the character window' });
  assert.equal(await presses('control'), 0);

  assert.equal(await app.invoke('control', 'set_click_through', { value: true }), null);
  app.xdotool('mousemove', ...point, 'click', '1');
  await waitFor(async () => (await presses('control')) === 1, { message: 'the press to pass through' });
  assert.equal(await presses('character'), 1);
  assert.equal(app.readConfig().profiles.Default.characterWindow.clickThrough, true);

  await app.invoke('control', 'set_click_through', { value: false });
  app.xdotool('mousemove', ...point, 'click', '1');
  await waitFor(async () => (await presses('character')) === 2, { message: 'the character window to take presses again' });
  assert.equal(await presses('control'), 1);
  app.xdotool('windowmove', await app.windowId('control'), 0, 0);
});

test('reposition mode makes the emote window take the mouse and be dragged', async () => {
  await app.invoke('control', 'hide_character');
  await app.waitForMapState('character', 'IsUnMapped', 'the character window to hide');
  const start = await app.windowInfo('emote');
  // The control window goes under the emote window's middle.
  app.xdotool('windowmove', await app.windowId('control'), start.x + start.width / 2 - 200, start.y + 50);
  await waitFor(async () => (await app.windowInfo('control')).x > 100, { message: 'the control window to move' });
  await recordPresses('control');
  await recordPresses('emote');
  const middle = [start.x + start.width / 2, start.y + start.height / 2];

  app.xdotool('mousemove', ...middle, 'click', '1');
  await waitFor(async () => (await presses('control')) === 1, { message: 'the press through the emote window' });
  assert.equal(await presses('emote'), 0);

  await app.recordEvents('emote', ['emote-reposition-mode']);
  assert.equal(await app.invoke('control', 'set_emote_reposition_mode', { enabled: true }), null);
  await app.waitForEvent('emote', 'emote-reposition-mode', { predicate: (p) => p.enabled === true });
  const emotePage = await app.page('emote');
  await waitFor(() => emotePage.evaluate(() => getComputedStyle(document.getElementById('placeholder')).display === 'flex'), {
    message: 'the placeholder',
  });

  // Drag by (100, 40).
  const followed = async () => {
    const info = await app.windowInfo('emote');
    return Math.abs(info.x - (start.x + 100)) <= 2 && Math.abs(info.y - (start.y + 40)) <= 2;
  };
  await app.dragPointer({ x: middle[0], y: middle[1] }, 100, 40, {
    pressIn: 'emote',
    until: followed,
    message: 'the emote window to follow the drag',
  });
  assert.equal(await presses('emote'), 1);
  await waitFor(followed, { message: 'the emote window to stay where it was dropped' });
  const stored = (await app.waitForConfig((c) => Math.abs(c.profiles.Default.emoteWindow.x - (start.x + 100)) <= 2)).profiles.Default.emoteWindow;
  assert.ok(Math.abs(stored.y - (start.y + 40)) <= 2, JSON.stringify(stored));
  assert.equal(await presses('control'), 1);

  // Its right edge resizes it while it takes the mouse.
  const placed = await app.windowInfo('emote');
  await app.dragPointer({ x: placed.x + placed.width - 2, y: placed.y + placed.height / 2 }, 60, 0, {
    until: async () => Math.abs((await app.windowInfo('emote')).width - (placed.width + 60)) <= 2,
    message: 'the emote window to widen',
  });
  await app.waitForConfig((c) => Math.abs(c.profiles.Default.emoteWindow.width - (placed.width + 60)) <= 2);
  assert.equal((await app.windowInfo('emote')).x, placed.x);

  await app.invoke('control', 'set_emote_reposition_mode', { enabled: false });
  await waitFor(() => emotePage.evaluate(() => getComputedStyle(document.getElementById('placeholder')).display === 'none'), {
    message: 'the placeholder to go',
  });
  assert.equal(await emotePage.evaluate(() => document.body.hasAttribute('data-drag-region')), false);
  const now = await app.windowInfo('emote');
  app.xdotool('mousemove', now.x + now.width / 2, now.y + 30, 'click', '1');
  await waitFor(async () => (await presses('control')) === 2, { message: 'presses to pass through again' });
  assert.equal(await presses('emote'), 1);
});

test('a frameless window is resized from its edges, but not while locked', async () => {
  await app.invoke('control', 'launch_character');
  await app.invoke('control', 'set_locked', { value: true });
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  const start = await app.windowInfo('character');
  await recordPresses('character');

  // Locked: the press at the edge reaches the page and nothing resizes.
  await app.dragPointer({ x: start.x + start.width - 2, y: start.y + 200 }, 60, 0, { pressIn: 'character' });
  await waitFor(async () => (await presses('character')) === 1, { message: 'the press in the page' });
  assert.equal((await app.windowInfo('character')).width, start.width);

  await app.invoke('control', 'set_locked', { value: false });
  await app.dragPointer({ x: start.x + start.width - 2, y: start.y + 200 }, 60, 0, {
    until: async () => Math.abs((await app.windowInfo('character')).width - (start.width + 60)) <= 2,
    message: 'the character window to widen',
  });
  await app.waitForConfig((c) => Math.abs(c.profiles.Default.characterWindow.width - (start.width + 60)) <= 2);
  const resized = await app.windowInfo('character');
  assert.ok(Math.abs(resized.width - (start.width + 60)) <= 2, `width ${resized.width}`);
  assert.equal(resized.height, start.height);
  assert.equal(resized.x, start.x);
  assert.equal(await presses('character'), 1, 'the edge press did not reach the page');

  app.xdotool('windowsize', start.id, start.width, start.height);
  await app.waitForConfig((c) => c.profiles.Default.characterWindow.width === start.width);
  await app.invoke('control', 'set_locked', { value: true });
});

test('start-up restores the stored place and flags; the character window is hidden again', async () => {
  const dataHome = app.dataHome;
  await app.invoke('control', 'launch_character');
  await app.invoke('control', 'set_click_through', { value: true });
  const stored = app.readConfig().profiles.Default;
  await app.stop();
  desktop.apps.delete(app);
  app = await desktop.launchApp({ dataHome });
  assert.equal(await mapState('character'), 'IsUnMapped');
  // The emote window returns to its stored place, or is centred if it never moved.
  const emote = await app.windowInfo('emote');
  const expectedEmote = stored.emoteWindow.x === null
    ? [(1280 - emote.width) / 2, (800 - emote.height) / 2]
    : [Math.round(stored.emoteWindow.x), Math.round(stored.emoteWindow.y)];
  assert.deepEqual([emote.x, emote.y], expectedEmote);

  await app.invoke('control', 'launch_character');
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  const character = await app.windowInfo('character');
  assert.deepEqual([character.x, character.y], [stored.characterWindow.x, stored.characterWindow.y]);

  // Click-through set before the window was first shown holds once it is.
  app.xdotool('windowmove', await app.windowId('control'), character.x - 50, character.y - 50);
  await waitFor(async () => (await app.windowInfo('control')).x >= character.x - 50, { message: 'the control window to move' });
  await recordPresses('control');
  await recordPresses('character');
  app.xdotool('mousemove', character.x + 100, character.y + 100, 'click', '1');
  await waitFor(async () => (await presses('control')) === 1, { message: 'the press to pass through' });
  assert.equal(await presses('character'), 0);
});
