// Images in the real program: the native open dialog of pick_image_file,
// answered by typing a path, while other commands go on; validation through
// the real decoders; frames saved into and deleted from the frames folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Desktop, makePng, waitFor } from './lib/harness.mjs';

let desktop;
let app;

before(async () => {
  desktop = new Desktop();
  await desktop.start();
  app = await desktop.launchApp();
});

after(async () => {
  await desktop?.stop();
});

// The visible X window of the open dialog (it has the standard title "Open").
async function dialogWindow() {
  return waitFor(
    () => {
      const out = desktop.x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.process.pid), '--name', '^Open$'], {
        allowFailure: true,
      });
      return out.trim().split('\n').filter(Boolean)[0];
    },
    { timeoutMs: 15000, message: 'the open dialog to appear' },
  );
}

// Starts pick_image_file without waiting for its answer.
async function startPick() {
  const page = await app.page('control');
  await page.evaluate(() => {
    window.__pick = window.glimmerkite.invoke('pick_image_file').then(
      (value) => ({ ok: true, value, at: performance.now() }),
      (error) => ({ ok: false, error: String(error), at: performance.now() }),
    );
  });
  return page;
}

// Focuses the dialog and types a path into its file name field (which has the
// focus when the dialog opens).
async function answerDialog(id, text) {
  desktop.x('xdotool', ['windowactivate', '--sync', id], { allowFailure: true });
  await waitFor(() => desktop.x('xdotool', ['getwindowfocus']).trim() === id, {
    timeoutMs: 5000,
    message: 'the dialog to take the keyboard focus',
  });
  // Real (XTEST) key events to the focused dialog; events sent to a window
  // directly are ignored by the toolkit.
  desktop.x('xdotool', ['key', 'ctrl+a']);
  desktop.x('xdotool', ['type', '--delay', '30', text]);
  desktop.x('xdotool', ['key', 'Return']);
}

test('pick_image_file answers the typed path; a command sent meanwhile is answered first', async () => {
  const file = makePng(path.join(desktop.tmp, 'picked image.png'), { color: 'green' });
  const page = await startPick();
  const id = await dialogWindow();

  // The dialog is open and its command waits; other commands still answer.
  const meanwhile = await page.evaluate(() =>
    window.glimmerkite.invoke('get_settings').then((s) => ({ frameIntervalMs: s.frameIntervalMs, at: performance.now() })),
  );
  assert.equal(typeof meanwhile.frameIntervalMs, 'number');

  await answerDialog(id, file);
  const result = await page.evaluate(() => window.__pick);
  assert.deepEqual({ ok: result.ok, value: result.value }, { ok: true, value: file });
  assert.ok(meanwhile.at < result.at, 'the other command was answered while the dialog was open');
});

test('pick_image_file cancelled answers "No file selected."', async () => {
  const page = await startPick();
  const id = await dialogWindow();
  desktop.x('xdotool', ['windowactivate', '--sync', id], { allowFailure: true });
  await waitFor(() => desktop.x('xdotool', ['getwindowfocus']).trim() === id, {
    timeoutMs: 5000,
    message: 'the dialog to take the keyboard focus',
  });
  desktop.x('xdotool', ['key', 'Escape']);
  const result = await page.evaluate(() => window.__pick);
  assert.deepEqual({ ok: result.ok, error: result.error }, { ok: false, error: 'No file selected.' });
});

test('pick_image_file of a file that does not decode answers "Unsupported image format."', async () => {
  const fake = path.join(desktop.tmp, 'not-really.png');
  fs.writeFileSync(fake, 'just text');
  const page = await startPick();
  await answerDialog(await dialogWindow(), fake);
  const result = await page.evaluate(() => window.__pick);
  assert.deepEqual({ ok: result.ok, error: result.error }, { ok: false, error: 'Unsupported image format.' });
});

test('validate_image_path decodes with the real decoders', async () => {
  const png = makePng(path.join(desktop.tmp, 'SHOT.PNG'), { color: 'blue' });
  assert.equal(await app.invoke('control', 'validate_image_path', { path: png }), png);
  const truncated = path.join(desktop.tmp, 'cut.png');
  fs.writeFileSync(truncated, fs.readFileSync(png).subarray(0, 40));
  for (const p of [truncated, path.join(desktop.tmp, 'missing.png'), path.join(desktop.tmp, 'x.avif')]) {
    const r = await app.invokeResult('control', 'validate_image_path', { path: p });
    assert.deepEqual(r, { ok: false, error: 'Unsupported image format.' });
  }
});

test('a saved frame lands in the frames folder and is deleted when removed from its list', async () => {
  const bytes = fs.readFileSync(makePng(path.join(desktop.tmp, 'frame-src.png'), { color: 'red' }));
  const saved = await app.invoke('control', 'save_processed_frame', {
    base64Png: `data:image/png;base64,${bytes.toString('base64')}`,
  });
  assert.equal(path.dirname(saved), app.framesDir);
  assert.match(path.basename(saved), /^frame_\d+\.png$/);
  assert.deepEqual(fs.readFileSync(saved), bytes);

  const url = await app.invoke('control', 'read_image_as_data_url', { path: saved });
  assert.equal(url, `data:image/png;base64,${bytes.toString('base64')}`);

  await app.invoke('control', 'append_idle_frame', { path: saved });
  const index = app.readConfig().profiles.Default.idleFrames.indexOf(saved);
  assert.ok(index >= 0);
  await app.invoke('control', 'remove_idle_frame', { index });
  assert.equal(fs.existsSync(saved), false);

  const bad = await app.invokeResult('control', 'save_processed_frame', { base64Png: 'iVBORw' });
  assert.deepEqual(bad, { ok: false, error: 'Could not decode edited image: missing padding' });
});
