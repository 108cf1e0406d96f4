// Helpers shared by the control page's end-to-end tests (control-*.test.mjs).
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { ARTIFACTS_DIR, startApp, waitFor } from './lib/harness.mjs';

// One program on its own desktop for a whole test file; stopped after it.
// Answers an object whose `app` and `page` fields are set once it runs.
// meterInView: scroll the level meter and the waveform into view first (in
// the default window they lie below the fold, and out of view they draw
// nothing).
export function useControlApp({ meterInView = false, ...options } = {}) {
  const ctx = { app: null, page: null };
  before(async () => {
    ctx.app = await startApp(null, options);
    ctx.page = await ctx.app.page('control');
    await waitForStartupDone(ctx.page);
    if (meterInView) await scrollMeterIntoView(ctx.page);
  });
  after(async () => {
    if (ctx.app) await ctx.app.stopAll();
  });
  return ctx;
}

// Scrolls the level meter and the waveform into view; the page knows they
// can be seen by the next frame.
export async function scrollMeterIntoView(page) {
  await page.evaluate(async () => {
    document.getElementById('vu-meter-wrap').scrollIntoView({ block: 'end' });
    for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });
}

// The start-up has run when the status left "Starting up…".
export async function waitForStartupDone(page) {
  await waitFor(
    () => page.evaluate(() => document.getElementById('status-text').textContent !== 'Starting up…'),
    { timeoutMs: 15000, message: 'the control page to finish its start-up' },
  );
}

export async function status(page) {
  return page.evaluate(() => ({
    text: document.getElementById('status-text').textContent,
    className: document.getElementById('status').className,
  }));
}

export async function waitForStatus(page, text, { timeoutMs = 10000 } = {}) {
  return waitFor(
    async () => {
      const s = await status(page);
      return s.text === text ? s : undefined;
    },
    { timeoutMs, message: `the status line to read "${text}"` },
  );
}

// Records every command the page sends from now on (the page's own calls go
// through its `invoke` helper). Clears earlier recordings.
export async function recordCommands(page) {
  await page.evaluate(() => {
    window.__sent = [];
    if (!window.__realInvoke) {
      window.__realInvoke = window.invoke;
      window.invoke = (command, args) => {
        window.__sent.push({ command, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
        return window.__realInvoke(command, args);
      };
    }
  });
}

export async function sentCommands(page, name) {
  const all = await page.evaluate(() => window.__sent ?? []);
  return name ? all.filter((c) => c.command === name) : all;
}

// Waits until the page has applied a "settings-updated" that matches.
export async function waitForSettings(page, predicateSource, { timeoutMs = 10000 } = {}) {
  return waitFor(
    () => page.evaluate((src) => currentSettings !== null && new Function('s', `return (${src})(s);`)(currentSettings), predicateSource),
    { timeoutMs, message: `the page's settings to satisfy ${predicateSource}` },
  );
}

// Answers the page's text prompt and yes/no question with scripted answers,
// recording each message (and whether the palette was open at that moment).
export async function scriptDialogs(page, { promptAnswers = [], confirmAnswers = [] } = {}) {
  await page.evaluate(
    (prompts, confirms) => {
      window.__dialogs = [];
      const paletteOpen = () => !document.getElementById('palette-overlay').classList.contains('hidden');
      window.prompt = (message, value) => {
        window.__dialogs.push({ kind: 'prompt', message, value, paletteOpen: paletteOpen() });
        return prompts.length ? prompts.shift() : null;
      };
      window.confirm = (message) => {
        window.__dialogs.push({ kind: 'confirm', message, paletteOpen: paletteOpen() });
        return confirms.length ? confirms.shift() : false;
      };
    },
    promptAnswers,
    confirmAnswers,
  );
}

export async function dialogs(page) {
  return page.evaluate(() => window.__dialogs ?? []);
}

// Delivers an event to the page's own listener, in the payload form that the
// native side broadcasts.
export async function deliver(page, name, payloads) {
  await page.evaluate(
    (eventName, list) => {
      for (const payload of list) EVENT_HANDLERS[eventName]({ event: eventName, payload });
    },
    name,
    payloads,
  );
}

export async function saveScreenshot(page, name) {
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const file = path.join(ARTIFACTS_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Width and height of a PNG file from its header.
export function pngSize(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${file} is not a PNG file`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// Records every write to the status line from now on. Useful where a later
// broadcast (a "device-error" on a desktop without a microphone, for one) may
// replace a text before a poll could see it.
export async function recordStatus(page) {
  await page.evaluate(() => {
    window.__statusWrites = [];
    if (!window.__realSetStatus) {
      window.__realSetStatus = window.setStatus;
      window.setStatus = (mode, text) => {
        window.__statusWrites.push({ mode, text });
        return window.__realSetStatus(mode, text);
      };
    }
  });
}

export async function statusWrites(page) {
  return page.evaluate(() => window.__statusWrites ?? []);
}

// Waits until the status line has been given `text`; answers that write.
export async function waitForStatusWrite(page, text, { timeoutMs = 10000 } = {}) {
  return waitFor(
    async () => (await statusWrites(page)).find((w) => w.text === text),
    { timeoutMs, message: `the status line to be given "${text}"` },
  );
}
