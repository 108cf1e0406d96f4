// Figures for the shell, printed, never asserted:
//   - command round trip from a page (1,000 get_settings),
//   - broadcast delay to all three pages,
//   - start-up time until the three pages are loaded,
//   - memory (PSS) and idle CPU of the whole process tree.
// Run by hand: GLIMMERKITE_BIN=build/release/app/glimmerkite node tests/e2e/bench/shell.bench.mjs
import { Desktop, PAGES, waitFor } from '../lib/harness.mjs';
import { cpuTicks, descendants, pssKiB, stats } from './measure.mjs';

const ROUND_TRIPS = 1000;
const BROADCASTS = 100;
const STARTS = 5;

const fmt = (s, unit = 'ms') =>
  `median ${s.median.toFixed(3)} ${unit}, p95 ${s.p95.toFixed(3)} ${unit}, max ${s.max.toFixed(3)} ${unit}, mean ${s.mean.toFixed(3)} ${unit} (n=${s.n})`;

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

const desktop = await new Desktop().start();
try {
  // --- start-up ---------------------------------------------------------
  const startups = [];
  for (let i = 0; i < STARTS; i++) {
    const app = await desktop.launchApp();
    let lastLoad = 0;
    for (const label of Object.keys(PAGES)) {
      const page = await app.page(label);
      lastLoad = Math.max(lastLoad, await page.evaluate(() => performance.timing.loadEventEnd));
    }
    startups.push(lastLoad - app.startedAt);
    await app.stop();
    desktop.apps.delete(app);
  }
  console.log(`start-up to three pages loaded: ${fmt(stats(startups))}`);

  const app = await desktop.launchApp();
  const control = await app.page('control');

  // --- round trip ---------------------------------------------------------
  const trips = await control.evaluate(async (n) => {
    const out = [];
    for (let i = 0; i < 50; i++) await window.glimmerkite.invoke('get_settings');
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.glimmerkite.invoke('get_settings');
      out.push(performance.now() - t0);
    }
    return out;
  }, ROUND_TRIPS);
  console.log(`get_settings round trip: ${fmt(stats(trips))}`);

  // --- broadcast ----------------------------------------------------------
  for (const label of Object.keys(PAGES)) {
    const page = await app.page(label);
    await page.evaluate(async () => {
      window.__benchArrivals = {};
      await window.glimmerkite.listen('settings-updated', (e) => {
        window.__benchArrivals[e.payload.noiseGateThreshold] = performance.timeOrigin + performance.now();
      });
    });
  }
  const toAll = [];
  const answered = [];
  for (let i = 0; i < BROADCASTS; i++) {
    const value = 100 + (i % 100);
    const { sent, answer } = await control.evaluate(async (v) => {
      const s = performance.timeOrigin + performance.now();
      await window.glimmerkite.invoke('set_noise_gate', { value: v });
      return { sent: s, answer: performance.timeOrigin + performance.now() };
    }, value);
    let last = 0;
    for (const label of Object.keys(PAGES)) {
      const page = await app.page(label);
      const arrival = await waitFor(() => page.evaluate((v) => window.__benchArrivals[v], value), {
        timeoutMs: 5000,
        intervalMs: 1,
        message: `broadcast ${i} in ${label}`,
      });
      last = Math.max(last, arrival);
    }
    for (const label of Object.keys(PAGES)) {
      await (await app.page(label)).evaluate((v) => { delete window.__benchArrivals[v]; }, value);
    }
    toAll.push(last - sent);
    answered.push(answer - sent);
  }
  console.log(`set_noise_gate (update, save, broadcast) answered: ${fmt(stats(answered))}`);
  console.log(`  ... "settings-updated" in all three pages: ${fmt(stats(toAll))}`);

  // --- memory and idle CPU ---------------------------------------------------
  await app.browser.disconnect();
  app.browser = null;
  await delay(3000); // let the pages settle; nothing is animating
  const pids = descendants(app.process.pid);
  const pss = pssKiB(pids);
  console.log(`PSS of the process tree (${pids.length} processes, three idle pages): ${(pss / 1024).toFixed(1)} MiB`);
  const ticks0 = cpuTicks(pids);
  const seconds = 5;
  await delay(seconds * 1000);
  const ticks1 = cpuTicks(descendants(app.process.pid));
  console.log(`idle CPU of the process tree over ${seconds} s: ${(((ticks1 - ticks0) / 100 / seconds) * 100).toFixed(1)} % of one core`);
} finally {
  await desktop.stop();
}
