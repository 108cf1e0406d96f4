// The character window before it is first shown: Ctrl+arrow and Ctrl+=
// hotkeys (real X key presses) and the nudge commands move and resize it and
// the store follows, as for a shown window; showing it afterwards stores
// nothing and leaves the undo and redo history as it was.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { Desktop, waitFor } from './lib/harness.mjs';

const START = { x: 300, y: 200, width: 400, height: 400 };

let desktop;
let app;

before(async () => {
  desktop = new Desktop();
  await desktop.start();
  app = await desktop.launchApp({
    config: {
      activeProfile: 'Default',
      profiles: { Default: { characterWindow: { ...START } } },
    },
  });
});

after(async () => {
  await desktop?.stop();
});

const stored = () => app.readConfig().profiles.Default.characterWindow;

// Waits until the stored character window matches `expected` (a subset of
// its keys); fails with what is stored instead.
async function storedBecomes(expected, label) {
  const matches = (w) => Object.entries(expected).every(([k, v]) => (Array.isArray(v) ? v.includes(w[k]) : w[k] === v));
  await app.waitForConfig((c) => matches(c.profiles.Default.characterWindow), { timeoutMs: 5000 })
    .catch(() => assert.fail(`${label}: expected ${JSON.stringify(expected)}, stored ${JSON.stringify(stored())}`));
}

async function mapState() {
  return (await app.windowInfo('character')).mapState;
}

test('while hidden, Ctrl+Right and Ctrl+= move and resize the character window and are stored', async () => {
  assert.equal(await mapState(), 'IsUnMapped');

  app.xdotool('key', 'ctrl+Right');
  await storedBecomes({ x: START.x + 10, y: START.y }, 'first Ctrl+Right');
  app.xdotool('key', 'ctrl+Right');
  await storedBecomes({ x: START.x + 20, y: START.y }, 'second Ctrl+Right');

  app.xdotool('key', 'ctrl+equal');
  await storedBecomes({ width: 432, height: 432 }, 'first Ctrl+=');
  app.xdotool('key', 'ctrl+equal');
  // 432 × 1.08 = 466.56: the window takes whole pixels.
  await storedBecomes({ width: [466, 467], height: [466, 467] }, 'second Ctrl+=');

  // The unmapped window itself has moved and grown.
  const info = await app.windowInfo('character');
  assert.equal(info.mapState, 'IsUnMapped');
  const now = stored();
  assert.deepEqual([info.x, info.y, info.width, info.height], [now.x, now.y, now.width, now.height]);
});

test('while hidden, the nudge commands move and resize the character window and are stored', async () => {
  const from = stored();
  assert.equal(await app.invoke('control', 'nudge_character_position', { dx: -10, dy: 10 }), null);
  await storedBecomes({ x: from.x - 10, y: from.y + 10 }, 'first position nudge');
  assert.equal(await app.invoke('control', 'nudge_character_position', { dx: -10, dy: 10 }), null);
  await storedBecomes({ x: from.x - 20, y: from.y + 20 }, 'second position nudge');

  assert.equal(await app.invoke('control', 'nudge_character_size', { grow: false }), null);
  const once = Math.round(from.width * 0.9259259259259258);
  await storedBecomes({ width: once, height: once }, 'first size nudge');
  assert.equal(await app.invoke('control', 'nudge_character_size', { grow: false }), null);
  const twice = Math.round(once * 0.9259259259259258);
  await storedBecomes({ width: twice, height: twice }, 'second size nudge');
  assert.equal(await mapState(), 'IsUnMapped');
});

test('the first showing stores nothing: a redo after it still works', async () => {
  // The undo history coalesces changes less than 500 ms apart; each step
  // here is further apart than that, on the program's own clock.
  const pastCoalescing = async (since, label) => {
    await waitFor(() => Date.now() - since > 600, { message: label });
  };
  let last = Date.now();
  await pastCoalescing(last, 'the coalescing window after the nudges');
  assert.equal(await app.invoke('control', 'set_flipped', { value: true }), null);
  last = Date.now();
  await pastCoalescing(last, 'the coalescing window after set_flipped');
  await app.invoke('control', 'undo_settings');
  assert.equal(stored().flipped, false);
  last = Date.now();
  await pastCoalescing(last, 'the coalescing window after the undo');

  const place = stored();
  assert.equal(await app.invoke('control', 'launch_character'), null);
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
  const info = await app.windowInfo('character');
  assert.deepEqual([info.x, info.y, info.width, info.height], [place.x, place.y, place.width, place.height]);

  const redo = await app.invokeResult('control', 'redo_settings');
  assert.equal(redo.ok, true, `redo_settings answered ${JSON.stringify(redo)}`);
  assert.equal(stored().flipped, true);
  assert.deepEqual(
    [stored().x, stored().y, stored().width, stored().height],
    [place.x, place.y, place.width, place.height],
  );
});
