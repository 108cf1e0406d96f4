// Control page: level meter, peak marker, waveform and auto-calibration.
//
// The desktop of these tests has no microphone, so the native side sends no
// "volume-level" reports of its own; the tests deliver reports to the page's
// listener in the payload form the native side broadcasts ({ level }).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './lib/harness.mjs';
import {
  deliver,
  recordCommands,
  recordStatus,
  sentCommands,
  status,
  statusWrites,
  useControlApp,
  waitForSettings,
  waitForStatus,
} from './control-support.mjs';

const ctx = useControlApp({ meterInView: true });

const levels = (value, count) => Array.from({ length: count }, () => ({ level: value }));

async function meter(page) {
  return page.evaluate(() => {
    const tiles = [...document.querySelectorAll('.vu-tile')];
    return {
      lit: tiles.filter((t) => t.classList.contains('is-lit')).length,
      litPrefix: tiles.every((t, i, all) => !t.classList.contains('is-lit') || i === 0 || all[i - 1].classList.contains('is-lit')),
      threshold: tiles.map((t, i) => (t.classList.contains('is-threshold') ? i : -1)).filter((i) => i >= 0),
      peak: el.vuPeakMarker.style.left,
      display: displayLevel,
    };
  });
}

test('the threshold tile follows the stored sensitivity', async () => {
  const { app, page } = ctx;
  // [threshold, marked tiles]: round(t / 100 * 23), halves up; 103 and more mark none.
  const cases = [[50, [12]], [0, [0]], [100, [23]], [103, []], [35, [8]]];
  for (const [value, tiles] of cases) {
    await app.invoke('control', 'set_sensitivity', { value });
    await waitForSettings(page, `(s) => s.sensitivityThreshold === ${value}`);
    assert.deepEqual((await meter(page)).threshold, tiles, `threshold ${value}`);
  }
});

test('reports light the meter, move the peak marker and fill the waveform', async () => {
  const { page } = ctx;
  // Silence long enough to bring the display level to rest at 0.
  await deliver(page, 'volume-level', levels(0, 400));
  let m = await meter(page);
  assert.equal(m.lit, 0);

  await deliver(page, 'volume-level', levels(100, 1));
  m = await meter(page);
  assert.ok(Math.abs(m.display - 55) < 1e-6, `display level ${m.display}`);
  assert.equal(m.lit, 13, 'round(55 / 100 * 24) tiles');
  assert.ok(m.litPrefix);
  assert.ok(Math.abs(parseFloat(m.peak) - 55) < 1e-6 && m.peak.endsWith('%'), `peak ${m.peak}`);

  await deliver(page, 'volume-level', levels(0, 1));
  m = await meter(page);
  assert.ok(Math.abs(parseFloat(m.peak) - 54.4) < 1e-6, `the peak falls by 0.6 per report: ${m.peak}`);

  const held = [
    // [level held, tiles lit]
    [50, 12],
    [100, 24],
    [null, 0], // a level that is not finite arrives as null and counts as 0
  ];
  for (const [level, lit] of held) {
    await deliver(page, 'volume-level', levels(level, 300));
    m = await meter(page);
    assert.equal(m.lit, lit, `level ${level}`);
  }
  // 50 held lights tiles 0 to 11, all in the low band.
  await deliver(page, 'volume-level', levels(50, 300));
  const bands = await page.evaluate(() =>
    [...document.querySelectorAll('.vu-tile.is-lit')].map((t) => t.dataset.band));
  assert.deepEqual(bands, Array(12).fill('low'));

  const wave = async () =>
    page.evaluate(() => {
      const canvas = el.waveformCanvas;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const at = (x, y) => Array.from(data.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 4));
      return { entries: waveformHistory.length, top: at(300, 5), nearMid: at(300, 20), mid: at(300, 30), edge: at(300, 2) };
    });
  await deliver(page, 'volume-level', levels(100, 130));
  let w = await wave();
  assert.equal(w.entries, 120);
  // Level 100 reaches 4 pixels short of the top; the fill is the accent at 0.75.
  const near = (actual, wanted) => actual.every((v, i) => Math.abs(v - wanted[i]) <= 2);
  assert.ok(near(w.top, [255, 122, 89, 191]), `accent fill at 0.75: ${w.top}`);
  assert.equal(w.edge[3], 0, 'nothing above the band');

  await deliver(page, 'volume-level', levels(0, 120));
  w = await wave();
  assert.equal(w.entries, 120);
  assert.equal(w.nearMid[3], 0, 'a flat band of zero height');
  assert.ok(w.mid[3] > 0, 'only the centre line remains');
});

test('a report that changes nothing on screen writes nothing, and the picture stays the same', async () => {
  const { page } = ctx;
  // Silence long enough for the meter, the peak and the waveform to rest at 0.
  await deliver(page, 'volume-level', levels(0, 400));
  const result = await page.evaluate(() => {
    const canvas = el.waveformCanvas;
    const context = canvas.getContext('2d');
    const pixels = () => Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data);
    const counts = { canvas: 0, styleReads: 0 };
    const spied = ['clearRect', 'fill', 'stroke'].map((name) => {
      const original = context[name];
      context[name] = function (...args) {
        counts.canvas += 1;
        return original.apply(this, args);
      };
      return () => { delete context[name]; };
    });
    const realGetComputedStyle = window.getComputedStyle;
    window.getComputedStyle = (...args) => {
      counts.styleReads += 1;
      return realGetComputedStyle(...args);
    };
    const observer = new MutationObserver(() => {});
    observer.observe(el.vuMeterWrap, { attributes: true, subtree: true });
    const report = (level) => EVENT_HANDLERS['volume-level']({ event: 'volume-level', payload: { level } });
    const take = () => {
      const taken = { canvas: counts.canvas, styleReads: counts.styleReads, dom: observer.takeRecords().length };
      counts.canvas = 0;
      counts.styleReads = 0;
      return taken;
    };
    try {
      const before = pixels();
      take();
      for (let i = 0; i < 20; i++) report(0);
      const quiet = take();
      const quietPixels = pixels();
      for (const level of [80, 20, 60, 40, 90, 10]) report(level);
      const moving = take();
      // What a full drawing of the same history gives.
      for (let i = 0; i < 130; i++) report(0);
      take();
      const restPixels = pixels();
      drawWaveform();
      return { quiet, moving, sameAfterQuiet: quietPixels.join() === before.join(), redrawn: pixels().join() === restPixels.join() };
    } finally {
      observer.disconnect();
      window.getComputedStyle = realGetComputedStyle;
      spied.forEach((restore) => restore());
    }
  });
  assert.deepEqual(result.quiet, { canvas: 0, styleReads: 0, dom: 0 }, 'silence at rest touches nothing');
  assert.ok(result.moving.canvas >= 6 * 3, `every changing report redraws the waveform: ${JSON.stringify(result.moving)}`);
  assert.ok(result.moving.dom > 0, 'the meter and the peak marker follow changing reports');
  assert.equal(result.moving.styleReads, 0, 'no style is read per report');
  assert.ok(result.sameAfterQuiet, 'the canvas still holds the same picture');
  assert.ok(result.redrawn, 'a full redraw of the same history gives the same pixels');
});

// Runs one calibration, feeding `noise` during the quiet window and `speech`
// during the talk window. Answers the status writes it caused.
async function calibrate(page, noise, speech) {
  await recordStatus(page);
  await page.click('#btn-calibrate');
  assert.deepEqual(
    await page.evaluate(() => [el.btnCalibrate.disabled, el.btnCalibrate.textContent]),
    [true, 'Calibrating…'],
  );
  await waitForStatus(page, 'Calibrating — stay quiet for a moment…');
  if (noise.length) await deliver(page, 'volume-level', noise);
  await waitForStatus(page, 'Now talk normally, like you would while streaming…', { timeoutMs: 5000 });
  if (speech.length) await deliver(page, 'volume-level', speech);
  await waitFor(() => page.evaluate(() => !el.btnCalibrate.disabled), { timeoutMs: 6000, message: 'the calibration to end' });
  assert.equal(await page.evaluate(() => el.btnCalibrate.textContent), 'Auto-calibrate');
  return statusWrites(page);
}

test('auto-calibration sets the threshold from the quiet and talk windows', async () => {
  const { page } = ctx;
  // [noise level, speech level, threshold sent]
  const examples = [
    [10, 60, 28],
    [0, 0, 3],
    [40, 20, 43],
    [98, 100, 99],
    [20, 22, 23],
  ];
  for (const [noise, speech, expected] of examples) {
    await recordCommands(page);
    await calibrate(page, levels(noise, 30), levels(speech, 50));
    assert.deepEqual((await sentCommands(page, 'set_sensitivity')).map((c) => c.args), [{ value: expected }],
      `noise ${noise}, speech ${speech}`);
    assert.deepEqual(await status(page), {
      text: `● Calibrated — threshold set to ${expected}`, className: 'status status--listening' });
    // The slider follows only through the broadcast.
    await waitForSettings(page, `(s) => s.sensitivityThreshold === ${expected}`);
    assert.equal(await page.evaluate(() => el.sensitivitySlider.value), String(expected));
  }
});

test('percentiles take the element at min(n - 1, floor(p * n)) of the sorted levels', async () => {
  const { page } = ctx;
  const picks = await page.evaluate(() => {
    const thirty = Array.from({ length: 30 }, (_, i) => 30 - i); // 30 down to 1
    const fifty = Array.from({ length: 50 }, (_, i) => i + 1);
    return [
      percentile(thirty, 0.9), // index 27 of 1..30
      percentile(fifty, 0.6), // index 30 of 1..50
      percentile([5, 1, 4, 2, 3], 0.9), // index 4
      percentile([5, 1, 4, 2, 3], 0.6), // index 3
      percentile([10, 9, 100], 0.9), // numeric, not text order
      percentile([], 0.9),
    ];
  });
  assert.deepEqual(picks, [28, 31, 5, 4, 100, 0]);
});

test('a calibration without enough reports or with a refused command changes nothing', async () => {
  const { app, page } = ctx;
  const before = (await app.invoke('control', 'get_settings')).sensitivityThreshold;
  const noSignal = 'No mic signal detected — check your microphone and try again.';

  await recordCommands(page);
  let writes = await calibrate(page, [], []);
  assert.deepEqual(writes.at(-1), { mode: 'error', text: noSignal });
  writes = await calibrate(page, levels(10, 30), levels(60, 4));
  assert.deepEqual(writes.at(-1), { mode: 'error', text: noSignal });
  assert.deepEqual(await sentCommands(page, 'set_sensitivity'), []);

  await page.evaluate(() => {
    window.__beforeRefusal = window.invoke;
    window.invoke = (command, args) =>
      command === 'set_sensitivity' ? Promise.reject('refused') : window.__beforeRefusal(command, args);
  });
  try {
    writes = await calibrate(page, levels(10, 30), levels(60, 50));
  } finally {
    await page.evaluate(() => { window.invoke = window.__beforeRefusal; });
  }
  assert.deepEqual(writes.at(-1), { mode: 'error', text: 'Calibration failed — try again.' });
  assert.equal((await app.invoke('control', 'get_settings')).sensitivityThreshold, before);
});
