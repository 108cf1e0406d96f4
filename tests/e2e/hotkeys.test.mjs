// Global hotkeys in the real program on a private X display: Alt+digit fires
// the first emote with that digit, a held key fires once, Ctrl+arrow moves the
// character window, and a hotkey that another X client holds is skipped while
// the others keep working.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Desktop, delay, makePng, waitFor } from './lib/harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

let desktop;
let app;
let grabber;
const frames = {};

const emote = (id, digit, colors, durationMs = 1500) => ({
  id,
  name: id,
  framePaths: colors.map((c) => frames[c]),
  durationMs,
  hotkeyDigit: digit,
});

// Starts a separate X client that grabs Alt+<key> first; answers once the
// grab is in place.
async function grabElsewhere(keysymHex) {
  const bin = path.join(desktop.tmp, 'grab_key');
  execFileSync('cc', ['-O1', '-o', bin, path.join(HERE, 'helpers', 'grab_key.c'), '-lxcb', '-lxcb-keysyms']);
  const child = spawn(bin, [keysymHex], { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d.toString(); });
  await waitFor(() => out.includes('grabbed') || (out.includes('refused') && Promise.reject(new Error('refused'))), {
    timeoutMs: 10000,
    message: 'the other client to grab its key',
  });
  return child;
}

before(async () => {
  desktop = new Desktop();
  await desktop.start();
  for (const color of ['red', 'green', 'blue', 'yellow', 'white']) {
    frames[color] = makePng(path.join(desktop.tmp, `${color}.png`), { color });
  }
  // Another program holds Alt+5 before this one starts.
  grabber = await grabElsewhere('35');
  app = await desktop.launchApp({
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          characterWindow: { x: 400, y: 300, width: 300, height: 300 },
          emotes: [
            emote('emote_zero', 0, ['white']),
            emote('emote_three_a', 3, ['red', 'green'], 900),
            emote('emote_three_b', 3, ['blue']),
            emote('emote_four_empty', 4, []),
            emote('emote_four_later', 4, ['yellow']),
            emote('emote_five', 5, ['white']),
            emote('emote_six', 6, ['yellow'], 700),
          ],
        },
      },
    },
  });
  await app.recordEvents('emote', ['emote-triggered']);
});

after(async () => {
  grabber?.kill('SIGKILL');
  await desktop?.stop();
});

const triggered = () => app.events('emote', 'emote-triggered');
const isSix = (p) => p.framePaths[0] === frames.yellow && p.durationMs === 700;

// Presses Alt+6 and waits until its emote arrives: every earlier key press has
// been handled by then, so its absence in between is a real absence.
async function marker() {
  const count = (await triggered()).filter((e) => isSix(e.payload)).length;
  app.xdotool('key', 'alt+6');
  await app.waitForEvent('emote', 'emote-triggered', { predicate: isSix, count: count + 1 });
}

test('Alt+3 plays the first emote with digit 3 in the emote page', async () => {
  await app.clearEvents('emote');
  app.xdotool('key', 'alt+3');
  const event = await app.waitForEvent('emote', 'emote-triggered');
  assert.deepEqual(event.payload, { framePaths: [frames.red, frames.green], durationMs: 900 });
});

test('a digit whose first emote has no frames, an unused digit, and a held-elsewhere digit do nothing', async () => {
  await app.clearEvents('emote');
  app.xdotool('key', 'alt+4'); // first emote with 4 has no frames; the later one is never tried
  app.xdotool('key', 'alt+7'); // no emote uses 7
  app.xdotool('key', 'alt+5'); // the other client holds it
  app.xdotool('key', 'alt+0'); // never bound
  await marker();
  assert.deepEqual((await triggered()).map((e) => e.payload), [{ framePaths: [frames.yellow], durationMs: 700 }]);
});

test('holding Alt+3 fires once', async () => {
  // Fast auto-repeat on this display, so holding briefly produces many repeats.
  desktop.x('xset', ['r', 'rate', '100', '50']);
  await app.clearEvents('emote');
  app.xdotool('keydown', 'alt+3');
  await app.waitForEvent('emote', 'emote-triggered');
  await delay(700); // the key stays down while the server repeats it
  app.xdotool('keyup', 'alt+3');
  await marker();
  const events = await triggered();
  assert.equal(events.filter((e) => e.payload.durationMs === 900).length, 1);
});

test('Ctrl+Up moves the character window 10 pixels up, Ctrl+Left 10 pixels left', async () => {
  await app.invoke('control', 'launch_character');
  const before = app.readConfig().profiles.Default.characterWindow;
  app.xdotool('key', 'ctrl+Up');
  const moved = await app.waitForConfig((c) => c.profiles.Default.characterWindow.y === before.y - 10);
  assert.equal(moved.profiles.Default.characterWindow.x, before.x);
  app.xdotool('key', 'ctrl+Left');
  const left = await app.waitForConfig((c) => c.profiles.Default.characterWindow.x === before.x - 10);
  assert.equal(left.profiles.Default.characterWindow.y, before.y - 10);
});

test('hotkeys still work with Caps Lock on', async () => {
  app.xdotool('key', 'Caps_Lock');
  try {
    await marker();
  } finally {
    app.xdotool('key', 'Caps_Lock');
  }
});

test('a mouse button held down does not stop a hotkey', async () => {
  // Over the empty desktop, away from every window of the program.
  app.xdotool('mousemove', '1270', '790');
  app.xdotool('mousedown', '1');
  try {
    await marker();
  } finally {
    app.xdotool('mouseup', '1');
  }
});

test('on a German layout Ctrl+Equal stays on the key right of the zero key', async () => {
  // There that key carries ´ and ` while "=" sits on Shift+0: the hotkey
  // follows the key's place, not the printed symbol. The layout is German
  // before the program starts, so its key grabs are made under it.
  desktop.x('setxkbmap', ['-layout', 'de']);
  try {
    app = await app.restart();
    await app.invoke('control', 'launch_character');
    const before = app.readConfig().profiles.Default.characterWindow;
    app.xdotool('key', 'ctrl+dead_acute');
    const grown = await app.waitForConfig(
      (c) => c.profiles.Default.characterWindow.width === Math.round(before.width * 1.08));
    assert.equal(grown.profiles.Default.characterWindow.height, Math.round(before.height * 1.08));
  } finally {
    desktop.x('setxkbmap', ['-layout', 'us']);
  }
});
