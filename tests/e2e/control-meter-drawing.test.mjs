// Control page: the level meter and the waveform render only while they can
// be seen, and glide in a few frames while they can.
//
// In the default window the meter and the waveform lie below the fold. The
// reports are delivered to the page's own listener, as in control-meter.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './lib/harness.mjs';
import { deliver, useControlApp } from './control-support.mjs';

// A screen tall enough for a control window that shows the meter unscrolled.
const ctx = useControlApp({ screen: '1280x1024x24' });

const levels = (value, count) => Array.from({ length: count }, () => ({ level: value }));
// Reports that light and darken tiles, raise the peak and leave it falling.
const SPEECH = [12, 55, 90, 100, 70, 35, 80, 20, 0, 64, 48, 96, 30, 5, 0, 0, 42, 58, 17, 3].map((level) => ({ level }));

// Page-side probes, installed once: what the meter shows and how it got there.
async function installProbes(page) {
  await page.evaluate(() => {
    if (window.__probe) return;
    const canvas = el.waveformCanvas;
    const context = canvas.getContext('2d');
    const probe = {
      draws: 0,
      transitionRuns: 0,
      // What the meter and the waveform show: classes, edges, rendered
      // heights and the canvas's pixels.
      shown() {
        const tiles = [...document.querySelectorAll('.vu-tile')];
        const marker = el.vuPeakMarker;
        const wrap = el.vuMeterWrap.getBoundingClientRect();
        return {
          tileClasses: tiles.map((t) => t.className),
          fillHeights: tiles.map((t) => getComputedStyle(t.firstElementChild).height),
          tileHeights: tiles.map((t) => getComputedStyle(t).height),
          peakLeft: marker.style.left,
          peakOffset: marker.getBoundingClientRect().left - wrap.left,
          wrapWidth: wrap.width,
          animations: document.getAnimations().length,
          pixels: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data).join(),
        };
      },
      // Whether the meter shows its end state: no glide or transition on
      // the way, every fill empty or full as its class says, the marker on
      // its left edge.
      atRest() {
        const s = probe.shown();
        const fillsAtEnd = s.fillHeights.every((h, i) =>
          h === (s.tileClasses[i].split(' ').includes('is-lit') ? s.tileHeights[i] : '0px'));
        const markerAtEdge = Math.abs(s.peakOffset - (parseFloat(s.peakLeft) / 100) * s.wrapWidth) < 0.5;
        return s.animations === 0 && fillsAtEnd && markerAtEdge;
      },
      report(payloads) {
        for (const payload of payloads) EVENT_HANDLERS['volume-level']({ event: 'volume-level', payload });
      },
      nextFrame() {
        return new Promise((resolve) => requestAnimationFrame(() => resolve()));
      },
    };
    for (const name of ['clearRect', 'fillRect', 'fill', 'stroke', 'drawImage', 'putImageData']) {
      const original = context[name];
      context[name] = function (...args) {
        probe.draws += 1;
        return original.apply(this, args);
      };
    }
    document.addEventListener('transitionrun', () => { probe.transitionRuns += 1; }, true);
    window.__probe = probe;
  });
}

async function scrollMeter(page, intoView) {
  await page.evaluate(async (inView) => {
    if (inView) el.vuMeterWrap.scrollIntoView({ block: 'end' });
    else window.scrollTo(0, 0);
    await window.__probe.nextFrame();
    await window.__probe.nextFrame();
  }, intoView);
  const rect = await page.evaluate(() => {
    const r = el.vuMeterWrap.getBoundingClientRect();
    const c = el.waveformCanvas.getBoundingClientRect();
    return { top: Math.min(r.top, c.top), bottom: Math.max(r.bottom, c.bottom), height: innerHeight };
  });
  const visible = rect.bottom > 0 && rect.top < rect.height;
  assert.equal(visible, intoView, `the meter and the waveform ${intoView ? 'in' : 'out of'} view: ${JSON.stringify(rect)}`);
}

async function waitForRest(page) {
  await waitFor(() => page.evaluate(() => window.__probe.atRest()), { timeoutMs: 5000, message: 'the meter to come to rest' });
}

// Silence long enough for the display level, the peak and the waveform to
// rest at 0, then the meter shown at rest.
async function settle(page) {
  await deliver(page, 'volume-level', levels(0, 400));
  await waitForRest(page);
}

// What the meter and the waveform show, on screen and in the page, after
// SPEECH arrived while they were in view.
async function shownInView(page) {
  await scrollMeter(page, true);
  await settle(page);
  await deliver(page, 'volume-level', SPEECH);
  await waitForRest(page);
  const shown = await page.evaluate(() => window.__probe.shown());
  return { shown, screen: await meterScreenshot(page) };
}

// The waveform and the meter on screen, as a PNG (base64).
async function meterScreenshot(page) {
  const clip = await page.evaluate(() => {
    const top = el.waveformCanvas.getBoundingClientRect();
    const bottom = el.vuMeterWrap.getBoundingClientRect();
    // In the document's coordinates, as the screenshot takes them.
    return {
      x: Math.floor(top.left + scrollX),
      y: Math.floor(top.top + scrollY),
      width: Math.ceil(top.width),
      height: Math.ceil(bottom.bottom - top.top),
    };
  });
  return (await page.screenshot({ clip, captureBeyondViewport: false })).toString('base64');
}

// Delivers SPEECH while the meter cannot be seen and answers what it cost:
// canvas draws, and whether the meter stayed at rest (no glide or transition
// on the way); then, once a frame has run (a hidden page runs none), the
// transitions that were started.
async function reportUnseen(page, { frame = true } = {}) {
  return page.evaluate((speech, waitForFrame) => {
    const probe = window.__probe;
    probe.draws = 0;
    probe.transitionRuns = 0;
    probe.report(speech);
    const seen = { draws: probe.draws, atRest: probe.atRest() };
    if (!waitForFrame) return seen;
    return probe.nextFrame().then(() => ({ ...seen, transitionRuns: probe.transitionRuns }));
  }, SPEECH, frame);
}

// Ways the meter comes into view; each answers what the first frame after it
// shows (the page hears a scroll or a resize before that frame's animation
// callbacks).
const INTO_VIEW = [
  ['scrolled into view', async (app, page) => page.evaluate(() => {
    el.vuMeterWrap.scrollIntoView({ block: 'end' });
    return window.__probe.nextFrame().then(() => ({ shown: window.__probe.shown(), atRest: window.__probe.atRest() }));
  })],
  ['the window made taller', async (app, page) => {
    await page.evaluate(() => {
      window.__resized = new Promise((resolve) => {
        window.addEventListener('resize', () => {
          window.__probe.nextFrame().then(() => resolve({ shown: window.__probe.shown(), atRest: window.__probe.atRest() }));
        }, { once: true });
      });
    });
    app.xdotool('windowsize', '--sync', await app.windowId('control'), 420, 900);
    return page.evaluate(() => window.__resized);
  }],
];

test('reports out of view draw nothing and start no transition; in view again, the meter shows them at once', async () => {
  const { app, page } = ctx;
  await installProbes(page);
  const reference = await shownInView(page);
  const id = await app.windowId('control');
  const size = await app.windowInfo('control');
  for (const [name, bringIntoView] of INTO_VIEW) {
    await settle(page);
    await scrollMeter(page, false);
    const unseen = await reportUnseen(page);
    assert.equal(unseen.draws, 0, `no canvas drawing out of view (${name})`);
    assert.equal(unseen.transitionRuns, 0, `no transition started out of view (${name})`);
    assert.ok(unseen.atRest, `the meter out of view is not on its way anywhere (${name})`);
    // The page's state follows the reports all the same.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.vu-tile')].map((t) => t.className)),
      reference.shown.tileClasses, name);
    assert.equal(await page.evaluate(() => el.vuPeakMarker.style.left), reference.shown.peakLeft, name);

    // The first frame that shows them shows the current tiles, peak and waveform.
    try {
      const first = await bringIntoView(app, page);
      assert.ok(first.atRest, `no glide or transition from an old state (${name})`);
      assert.deepEqual(first.shown.tileClasses, reference.shown.tileClasses, name);
      assert.equal(first.shown.peakLeft, reference.shown.peakLeft, name);
      assert.ok(first.shown.pixels === reference.shown.pixels, `the waveform holds the current history (${name})`);
      assert.equal(await meterScreenshot(page), reference.screen, `on screen, pixel for pixel (${name})`);
    } finally {
      app.xdotool('windowsize', '--sync', id, size.width, size.height);
    }
  }
});

// Ways the control window goes out of sight and back.
const HIDINGS = [
  ['minimised', (app, id) => app.xdotool('windowminimize', '--sync', id), (app, id) => app.xdotool('windowactivate', '--sync', id)],
  // The window manager unmaps the windows of the other desktops.
  ['on another desktop', (app) => app.xdotool('set_desktop', 1), (app) => app.xdotool('set_desktop', 0)],
];

test('reports while the window is minimised or on another desktop draw nothing; back, it shows them at once', async () => {
  const { app, page } = ctx;
  await installProbes(page);
  const reference = await shownInView(page);
  const id = await app.windowId('control');
  for (const [name, hide, show] of HIDINGS) {
    await settle(page);
    hide(app, id);
    try {
      await waitFor(() => page.evaluate(() => document.visibilityState === 'hidden'), { message: `the page to be hidden (${name})` });
      const unseen = await reportUnseen(page, { frame: false });
      assert.equal(unseen.draws, 0, `no canvas drawing (${name})`);
      assert.ok(unseen.atRest, `the meter is not on its way anywhere (${name})`);

      // Back: at the first frame the page draws, it shows the reports.
      await page.evaluate(() => {
        window.__backInSight = new Promise((resolve) => {
          document.addEventListener('visibilitychange', function shown() {
            if (document.visibilityState !== 'visible') return;
            document.removeEventListener('visibilitychange', shown);
            window.__probe.nextFrame().then(() => resolve({ shown: window.__probe.shown(), atRest: window.__probe.atRest() }));
          });
        });
      });
    } finally {
      show(app, id);
    }
    const first = await page.evaluate(() => window.__backInSight);
    assert.ok(first.atRest, `no glide or transition from an old state (${name})`);
    assert.deepEqual(first.shown.tileClasses, reference.shown.tileClasses, name);
    assert.equal(first.shown.peakLeft, reference.shown.peakLeft, name);
    assert.ok(first.shown.pixels === reference.shown.pixels, `the waveform holds the current history (${name})`);
    assert.equal(await meterScreenshot(page), reference.screen, `on screen, pixel for pixel (${name})`);
  }
});

// One report of 100 from rest, in view: each change of the meter as drawn
// (the report's own frame first), with its time after the report; the fill
// of the first tile in parts of the tile's height, the marker's drawn place
// in % of the meter's width.
async function glideOfOneReport(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const probe = window.__probe;
    const tile = document.querySelector('.vu-tile');
    const marker = el.vuPeakMarker;
    const drawn = () => {
      const wrap = el.vuMeterWrap.getBoundingClientRect();
      return {
        fill: parseFloat(getComputedStyle(tile.firstElementChild).height) / parseFloat(getComputedStyle(tile).height),
        peak: ((marker.getBoundingClientRect().left - wrap.left) / wrap.width) * 100,
      };
    };
    const steps = [];
    const start = performance.now();
    const record = () => steps.push({ atMs: performance.now() - start, ...drawn() });
    const observer = new MutationObserver(record);
    observer.observe(el.vuMeterWrap, { attributes: true, subtree: true });
    probe.report([{ level: 100 }]);
    observer.takeRecords();
    record();
    const animations = document.getAnimations().length;
    const settled = () => {
      if ((probe.atRest() && performance.now() - start > 100) || performance.now() - start > 3000) {
        observer.disconnect();
        resolve({ steps, animations, peakLeft: marker.style.left, atRest: probe.atRest() });
      } else {
        setTimeout(settled, 10);
      }
    };
    setTimeout(settled, 10);
  }));
}

// The values a drawn quantity takes, in order, without repeats.
const path = (steps, key) => steps.map((s) => s[key]).filter((v, i, all) => i === 0 || Math.abs(v - all[i - 1]) > 1e-3);
const firstAt = (steps, key, value) => steps.find((s) => Math.abs(s[key] - value) < 0.2)?.atMs;

test('in view, a report glides the meter in a few timed steps, 40 ms for the fills and 60 ms for the marker; reduced motion keeps the fills still', async () => {
  const { page } = ctx;
  await installProbes(page);
  await scrollMeter(page, true);
  try {
    for (const reduced of [false, true]) {
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: reduced ? 'reduce' : 'no-preference' }]);
      await settle(page);
      const glide = await glideOfOneReport(page);
      const what = `${reduced ? 'reduced motion' : 'motion'}: ${JSON.stringify(glide)}`;
      assert.ok(glide.atRest, `the meter came to rest: ${what}`);
      assert.equal(glide.animations, 0, `no transition runs at the display rate: ${what}`);
      assert.equal(glide.peakLeft, '55%', 'the marker takes its place at once');
      assert.ok(glide.steps.length <= 3, `the report's frame and at most two timed ones: ${what}`);

      // The marker glides for 60 ms either way: on its way in the report's
      // own frame, at its place not before 60 ms.
      const peak = path(glide.steps, 'peak');
      assert.ok(peak[0] > 0 && peak[0] < 55, `the marker on its way at once: ${what}`);
      assert.ok(peak.every((v, i) => i === 0 || v > peak[i - 1]) && Math.abs(peak.at(-1) - 55) < 0.2, what);
      assert.ok(firstAt(glide.steps, 'peak', 55) >= 59, `the marker arrives after 60 ms: ${what}`);

      const fill = path(glide.steps, 'fill');
      if (reduced) {
        assert.deepEqual(fill, [1], `the fill is full at once and stays so: ${what}`);
      } else {
        assert.equal(fill.length, 2, `the fill in two steps: ${what}`);
        assert.ok(fill[0] > 0 && fill[0] < 1 && fill[1] === 1, what);
        assert.ok(firstAt(glide.steps, 'fill', 1) >= 39, `the fill is full after 40 ms: ${what}`);
      }
    }
  } finally {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
  }
});
