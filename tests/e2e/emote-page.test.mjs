// The emote page in the real program: playback timing of emotes fired by the
// native side, interruption by a second emote, and the reposition placeholder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { Desktop, makePng, waitFor } from './lib/harness.mjs';

const COLORS = ['red', 'green', 'blue', 'yellow', 'white', 'black', 'cyan', 'magenta', 'orange', 'purple'];

let desktop;
let app;
let page;
const frames = {};

const emote = (id, colors, durationMs) => ({
  id,
  name: id,
  framePaths: colors.map((c) => frames[c]),
  durationMs,
  hotkeyDigit: null,
});

before(async () => {
  desktop = new Desktop();
  await desktop.start();
  for (const color of COLORS) frames[color] = makePng(path.join(desktop.tmp, `${color}.png`), { color });
  app = await desktop.launchApp({
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          emotes: [
            emote('emote_1', ['red'], 1500),
            emote('emote_3', ['red', 'green', 'blue'], 1500),
            emote('emote_10', COLORS, 200),
            emote('emote_third', ['red', 'green', 'blue'], 1000),
            emote('emote_second', ['yellow', 'white'], 1500),
          ],
        },
      },
    },
  });
  page = await app.page('emote');
});

after(async () => {
  await desktop?.stop();
});

// Logs the sprite's image and visibility changes as { what, value, t } with t
// in ms from the start of the log.
async function watchSprite() {
  await page.evaluate((byColor) => {
    const colorOf = new Map(Object.entries(byColor).map(([c, p]) => [window.glimmerkite.convertFileSrc(p), c]));
    const sprite = document.getElementById('emote-sprite');
    window.__spriteLog = [];
    window.__spriteObserver?.disconnect();
    window.__spriteObserver = new MutationObserver((records) => {
      for (const r of records) {
        const t = performance.now();
        if (r.attributeName === 'src') {
          window.__spriteLog.push({ what: 'frame', value: colorOf.get(sprite.getAttribute('src')), t });
        } else {
          const visible = sprite.classList.contains('visible');
          const last = window.__spriteLog.filter((e) => e.what !== 'frame').pop();
          if (!last || last.value !== visible) window.__spriteLog.push({ what: visible ? 'show' : 'hide', value: visible, t });
        }
      }
    });
    window.__spriteObserver.observe(sprite, { attributes: true, attributeFilter: ['src', 'class'] });
  }, frames);
}

async function spriteLogUntilHidden(message) {
  return waitFor(async () => {
    const log = await page.evaluate(() => window.__spriteLog);
    return log.some((e) => e.what === 'hide') ? log : undefined;
  }, { message, timeoutMs: 10000 });
}

// Times relative to the first frame of the log.
function relative(log) {
  const t0 = log.find((e) => e.what === 'frame').t;
  return log.map((e) => ({ ...e, at: e.t - t0 }));
}

// Timers do not fire early (beyond the few ms between the page handling an
// event and the log seeing it); under load they may fire late.
function assertAt(actual, expectedMs, what) {
  assert.ok(actual >= expectedMs - 10 && actual <= expectedMs + 150, `${what} at ${actual.toFixed(1)} ms, expected ${expectedMs}`);
}

test('frames share the duration evenly and never faster than one per 50 ms', async () => {
  const schedules = await page.evaluate(() => [emoteSchedule(1, 1500), emoteSchedule(3, 1500), emoteSchedule(3, 1000), emoteSchedule(10, 200)]);
  assert.deepEqual(schedules[0], { interval: 1500, frameTimes: [0], hideAt: 1500 });
  assert.deepEqual(schedules[1], { interval: 500, frameTimes: [0, 500, 1000], hideAt: 1500 });
  assert.deepEqual(schedules[2], { interval: 1000 / 3, frameTimes: [0, 1000 / 3, 2000 / 3], hideAt: 1000 });
  assert.deepEqual(schedules[3], { interval: 50, frameTimes: [0, 50, 100, 150, 200, 250, 300, 350, 400, 450], hideAt: 200 });
});

const playback = [
  { id: 'emote_1', frames: [['red', 0]], hideAt: 1500 },
  { id: 'emote_3', frames: [['red', 0], ['green', 500], ['blue', 1000]], hideAt: 1500 },
  // The hide comes at 200 ms; the frames due later still change the image.
  { id: 'emote_10', frames: COLORS.map((c, i) => [c, 50 * i]), hideAt: 200 },
];

for (const { id, frames: expected, hideAt } of playback) {
  test(`${id}: ${expected.length} frame(s) shown on time, hidden after the duration`, async () => {
    await watchSprite();
    assert.equal(await app.invoke('control', 'trigger_emote', { id }), null);
    const log = relative(await waitFor(async () => {
      const l = await page.evaluate(() => window.__spriteLog);
      const done = l.some((e) => e.what === 'hide') && l.filter((e) => e.what === 'frame').length >= expected.length;
      return done ? l : undefined;
    }, { message: `${id} to play out`, timeoutMs: 10000 }));

    const shownFrames = log.filter((e) => e.what === 'frame');
    assert.deepEqual(shownFrames.map((e) => e.value), expected.map(([c]) => c));
    shownFrames.forEach((e, i) => assertAt(e.at, expected[i][1], `frame ${i}`));
    const visibility = log.filter((e) => e.what !== 'frame');
    assert.deepEqual(visibility.map((e) => e.what), ['show', 'hide']);
    assertAt(visibility[0].at, 0, 'show');
    assertAt(visibility[1].at, hideAt, 'hide');
  });
}

test('a second emote cancels the rest of the first and plays in full', async () => {
  await watchSprite();
  await app.invoke('control', 'trigger_emote', { id: 'emote_3' });
  await waitFor(async () => {
    const log = await page.evaluate(() => window.__spriteLog);
    return log.length > 0 && (await page.evaluate(() => performance.now())) - log[0].t >= 300;
  }, { message: '300 ms of the first emote' });
  await app.invoke('control', 'trigger_emote', { id: 'emote_second' });
  // An event without frames is ignored: the second emote goes on.
  await page.evaluate(() => playEmote({ framePaths: [], durationMs: 100 }));

  const log = relative(await spriteLogUntilHidden('the second emote to end'));
  const secondStart = log.findIndex((e) => e.what === 'frame' && e.value === 'yellow');
  assert.ok(secondStart > 0, JSON.stringify(log));
  const firstPart = log.slice(0, secondStart).filter((e) => e.what === 'frame').map((e) => e.value);
  assert.deepEqual(firstPart, ['red']);
  const secondPart = log.slice(secondStart).filter((e) => e.what === 'frame').map((e) => e.value);
  assert.deepEqual(secondPart, ['yellow', 'white'], 'nothing of the first emote after the second began');

  const t2 = log[secondStart].at;
  const white = log.find((e) => e.what === 'frame' && e.value === 'white');
  assertAt(white.at - t2, 750, 'second frame of the second emote');
  const visibility = log.filter((e) => e.what !== 'frame');
  assert.deepEqual(visibility.map((e) => e.what), ['show', 'hide'], 'visible throughout, hidden once');
  // The first emote would have hidden at 1500 ms; the second hides 1500 ms after its own start.
  assertAt(visibility[1].at - t2, 1500, 'hide of the second emote');
});

test('reposition mode shows the placeholder over the whole window and makes the page a drag region', async () => {
  const state = () =>
    page.evaluate(() => {
      const box = document.getElementById('placeholder');
      const r = box.getBoundingClientRect();
      const style = getComputedStyle(box);
      return {
        display: style.display,
        text: box.textContent,
        textAlign: style.textAlign,
        alignItems: style.alignItems,
        justifyContent: style.justifyContent,
        rect: [r.left, r.top, r.width, r.height],
        viewport: [window.innerWidth, window.innerHeight],
        dragRegion: document.body.getAttribute('data-drag-region'),
        mode: document.body.classList.contains('reposition-mode'),
      };
    });
  const off = await state();
  assert.equal(off.display, 'none');
  assert.equal(off.dragRegion, null);

  await app.invoke('control', 'set_emote_reposition_mode', { enabled: true });
  const on = await waitFor(async () => {
    const s = await state();
    return s.mode ? s : undefined;
  }, { message: 'reposition mode in the page' });
  assert.equal(on.display, 'flex');
  assert.equal(on.text, 'Drag to move \u00b7 drag an edge to resize');
  assert.deepEqual([on.textAlign, on.alignItems, on.justifyContent], ['center', 'center', 'center']);
  assert.deepEqual(on.rect, [0, 0, ...on.viewport]);
  assert.equal(on.dragRegion, '');

  await app.invoke('control', 'set_emote_reposition_mode', { enabled: false });
  const back = await waitFor(async () => {
    const s = await state();
    return s.mode ? undefined : s;
  }, { message: 'reposition mode off in the page' });
  assert.equal(back.display, 'none');
  assert.equal(back.dragRegion, null);
});
