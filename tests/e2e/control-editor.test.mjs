// Control page: frame thumbnails, the crop editor, the onion skin and drops.
//
// File drops are delivered to the page's drag-and-drop handler in the form the
// window's bridge sends them ({ payload: { type, paths, position } }); a real
// file drag cannot be made on the headless desktop.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { makePng, waitFor } from './lib/harness.mjs';
import {
  pngSize,
  recordCommands,
  saveScreenshot,
  sentCommands,
  status,
  useControlApp,
  waitForSettings,
  waitForStatus,
} from './control-support.mjs';

const ctx = useControlApp();
let files;

function gradient(file, width, height) {
  execFileSync('convert', ['-size', `${width}x${height}`, 'gradient:#ffd166-#3a86ff', '-fill', '#ef476f',
    '-draw', `circle ${width / 2},${height / 2} ${width / 2},${height / 2 + width / 3}`, `PNG32:${file}`]);
  return file;
}

function fixtures(dir) {
  const f = (name, width, height, color) => makePng(path.join(dir, name), { width, height, color });
  fs.mkdirSync(dir, { recursive: true });
  const jpg = path.join(dir, 'b.jpg');
  const gif = path.join(dir, 'c.gif');
  execFileSync('convert', ['-size', '32x32', 'xc:orange', jpg]);
  execFileSync('convert', ['-size', '32x32', 'xc:purple', gif]);
  return {
    a: f('a.png', 512, 512, 'red'),
    b: f('b.png', 512, 512, 'lime'),
    c: f('c.png', 512, 512, 'blue'),
    e1: f('e1.png', 512, 512, 'yellow'),
    e2: f('e2.png', 512, 512, 'cyan'),
    e3: f('e3.png', 512, 512, 'magenta'),
    wide: f('A.PNG', 1024, 512, 'white'),
    tall: gradient(path.join(dir, 'tall.png'), 256, 1024),
    jpg,
    gif,
  };
}

async function drop(page, type, paths, at = { x: 5, y: 5 }) {
  await page.evaluate((t, p, pos) => handleDragDropEvent({ payload: { type: t, paths: p, position: pos } }), type, paths, at);
}

// Centre of a frame group's box, in CSS pixels (the desktop's scale is 1).
async function groupCentre(page, listId) {
  return page.evaluate((id) => {
    const group = document.getElementById(id).closest('.frame-group');
    group.scrollIntoView({ block: 'center' });
    const r = group.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, listId);
}

async function editor(page) {
  return page.evaluate(() => ({
    open: !el.editorOverlay.classList.contains('hidden'),
    target: editorTarget,
    image: editorImage && editorImage.naturalWidth ? [editorImage.naturalWidth, editorImage.naturalHeight] : null,
    scale: editorScale,
    offset: [editorOffsetX, editorOffsetY],
    zoom: el.editorZoomSlider.value,
    onion: editorOnionPaths,
    baseOpacity: el.editorBaseCanvas.style.opacity,
  }));
}

// Counts the cover fits that the editor runs once an opened image has loaded.
async function fitsSoFar(page) {
  return page.evaluate(() => {
    if (window.__fits === undefined) {
      window.__fits = 0;
      const fit = window.fitEditorImage;
      window.fitEditorImage = () => { window.__fits++; return fit(); };
    }
    return window.__fits;
  });
}

// Waits for the editor to have fitted a width x height image after `fits`.
async function waitForEditorImage(page, width, height, fits) {
  return waitFor(
    async () => {
      if ((await fitsSoFar(page)) <= fits) return undefined;
      const e = await editor(page);
      return e.open && e.image && e.image[0] === width && e.image[1] === height ? e : undefined;
    },
    { message: `the editor to show a ${width}x${height} image` },
  );
}

async function onionPainted(page) {
  return page.evaluate(() => {
    const data = el.editorOnionCanvas.getContext('2d').getImageData(0, 0, 512, 512).data;
    for (let i = 3; i < data.length; i += 4 * 97) if (data[i] > 0) return true;
    return false;
  });
}

test('a drop opens the editor on the first PNG with the image covering the stage', async () => {
  const { app, page } = ctx;
  files = fixtures(path.join(app.desktop.tmp, 'images'));
  for (const p of [files.a, files.b]) await app.invoke('control', 'append_idle_frame', { path: p });
  await app.invoke('control', 'append_talking_frame', { path: files.c });
  await waitForSettings(page, '(s) => s.idleFrames.length === 2 && s.talkingFrames.length === 1');

  await drop(page, 'over', []);
  assert.equal(await page.evaluate(() => document.body.classList.contains('drag-over')), true);
  await drop(page, 'leave', []);
  assert.equal(await page.evaluate(() => document.body.classList.contains('drag-over')), false);

  await drop(page, 'drop', [files.gif]);
  assert.deepEqual(await status(page), { text: 'Only PNG files are supported.', className: 'status status--error' });

  // Outside both frame boxes, with two idle frames and one talking frame: talking.
  await drop(page, 'over', []);
  let fits = await fitsSoFar(page);
  await drop(page, 'drop', [files.jpg, files.wide]);
  assert.equal(await page.evaluate(() => document.body.classList.contains('drag-over')), false);
  let e = await waitForEditorImage(page, 1024, 512, fits);
  assert.deepEqual(e.target, { kind: 'talking' });
  assert.deepEqual([e.scale, e.offset], [1, [-256, 0]]);
  assert.deepEqual(e.onion, [files.b, files.c], 'the idle list\'s last frame, then the previous talking frame');

  // Zoom percentages count from the cover fit; the stage centre stays put.
  await page.evaluate(() => { el.editorZoomSlider.value = '200'; el.editorZoomSlider.dispatchEvent(new Event('input')); });
  e = await editor(page);
  assert.deepEqual([e.scale, e.offset], [2, [-768, -256]]);

  // Dropped on the idle box: the editor is retargeted to the idle list.
  const idleAt = await groupCentre(page, 'idle-frames-list');
  fits = await fitsSoFar(page);
  await drop(page, 'drop', [files.tall], idleAt);
  e = await waitForEditorImage(page, 256, 1024, fits);
  assert.deepEqual(e.target, { kind: 'idle' });
  assert.deepEqual([e.scale, e.offset], [2, [0, -768]]);
  assert.deepEqual(e.onion, [files.c, files.b]);
  await waitFor(() => onionPainted(page), { message: 'the onion layers to be painted' });
  assert.equal(e.baseOpacity, '0.85');
  await saveScreenshot(page, 'control-editor');
});

test('the wheel zooms in steps of 1.08 within 10 to 400, and a drag pans by the stage scale', async () => {
  const { page } = ctx;
  const stage = await page.$eval('#editor-canvas-wrap', (s) => {
    const r = s.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width };
  });
  const wheel = [
    // [slider before, wheel delta, slider after]
    ['100', -120, '108'],
    ['100', 120, '93'],
    ['400', -120, '400'],
    ['10', 120, '10'],
  ];
  await page.mouse.move(stage.x, stage.y);
  for (const [from, deltaY, to] of wheel) {
    await page.$eval('#editor-zoom-slider', (s, v) => { s.value = v; }, from);
    await page.mouse.wheel({ deltaY });
    await waitFor(() => page.$eval('#editor-zoom-slider', (s, v) => s.value === v, to), { message: `zoom ${to}` });
    const scale = await page.evaluate(() => editorScale / editorBaseScale);
    assert.ok(Math.abs(scale - Number(to) / 100) < 1e-9, `scale follows the slider at ${to}`);
  }

  await page.click('#editor-btn-reset');
  const before = await editor(page);
  assert.deepEqual([before.scale, before.offset, before.zoom], [2, [0, -768], '100']);
  await page.mouse.move(stage.x, stage.y);
  await page.mouse.down();
  await page.mouse.move(stage.x + 30, stage.y - 20);
  await page.mouse.up();
  const after = await editor(page);
  const factor = 512 / stage.width;
  assert.ok(Math.abs(after.offset[0] - (0 + 30 * factor)) < 1e-6, `x offset ${after.offset[0]}`);
  assert.ok(Math.abs(after.offset[1] - (-768 - 20 * factor)) < 1e-6, `y offset ${after.offset[1]}`);
  await page.click('#editor-btn-reset');
});

test('a refused save keeps the editor; a confirmed one adds exactly one 512x512 frame', async () => {
  const { app, page } = ctx;
  await recordCommands(page);
  // A regular file where the frames folder belongs makes the save fail.
  fs.rmSync(app.framesDir, { recursive: true, force: true });
  fs.writeFileSync(app.framesDir, 'not a folder');
  const framing = await editor(page);
  await page.click('#editor-btn-confirm');
  await waitFor(async () => (await status(page)).text.startsWith('Could not create frames folder: '), {
    message: 'the save to be refused' });
  assert.equal((await status(page)).className, 'status status--error');
  const kept = await editor(page);
  assert.deepEqual(kept, framing, 'the editor stays open with the same framing');

  fs.rmSync(app.framesDir);
  // Two quick clicks still save once.
  await page.evaluate(() => { el.editorBtnConfirm.click(); el.editorBtnConfirm.click(); });
  await waitFor(async () => !(await editor(page)).open, { message: 'the editor to close' });
  await waitForSettings(page, '(s) => s.idleFrames.length === 3');
  const settings = await app.invoke('control', 'get_settings');
  const saved = settings.idleFrames[2];
  assert.equal(path.dirname(saved), app.framesDir);
  assert.deepEqual(pngSize(saved), { width: 512, height: 512 });
  assert.deepEqual((await sentCommands(page)).map((c) => c.command), ['save_processed_frame', 'save_processed_frame', 'append_idle_frame']);
  assert.deepEqual(
    await page.evaluate(() => [editorTarget, editorOnionPaths, el.editorBaseCanvas.style.opacity]),
    [null, [], '1'],
  );
  assert.equal(await onionPainted(page), false);
});

test('onion references follow the list being edited', async () => {
  const { app, page } = ctx;
  const clickThumb = (selector, index) => page.evaluate((sel, i) => document.querySelectorAll(sel)[i].click(), selector, index);
  // Idle frames are [a, b, saved], talking [c].
  const fits = await fitsSoFar(page);
  await clickThumb('#idle-frames-list .frame-thumb', 0);
  let e = await waitForEditorImage(page, 512, 512, fits);
  assert.deepEqual([e.target, e.onion], [{ kind: 'idle', replaceIndex: 0 }, [files.c]]);

  // Switch off: cleared at once and the image fully opaque; on: drawn again.
  await page.click('#editor-onion-toggle');
  assert.deepEqual(await page.evaluate(() => [el.editorBaseCanvas.style.opacity, onionSkinEnabled]), ['1', false]);
  assert.equal(await onionPainted(page), false);
  await page.click('#editor-onion-toggle');
  await waitFor(() => onionPainted(page), { message: 'the references to be redrawn' });
  assert.equal(await page.evaluate(() => el.editorBaseCanvas.style.opacity), '0.85');
  await page.click('#editor-btn-cancel');

  // The other list's last frame and the previous frame are the same file: once.
  await app.invoke('control', 'append_idle_frame', { path: files.c });
  await waitForSettings(page, '(s) => s.idleFrames.length === 4');
  assert.deepEqual(await page.evaluate(() => getOnionSkinFrames({ kind: 'idle' })), [files.c]);
  await app.invoke('control', 'remove_idle_frame', { index: 3 });

  const emote = await app.invoke('control', 'add_emote');
  for (const p of [files.e1, files.e2, files.e3]) await app.invoke('control', 'append_emote_frame', { id: emote.id, path: p });
  await waitForSettings(page, '(s) => s.emotes.length === 1 && s.emotes[0].framePaths.length === 3');
  assert.deepEqual(await page.evaluate((id) => getOnionSkinFrames({ kind: 'emote', id }), emote.id), [files.e3, files.e2]);
  await clickThumb('.emote-card .frame-thumb', 1);
  e = await waitFor(async () => { const x = await editor(page); return x.target?.kind === 'emote' && x.open ? x : undefined; });
  assert.deepEqual([e.target, e.onion], [{ kind: 'emote', id: emote.id, replaceIndex: 1 }, [files.e1]]);
  await clickThumb('.emote-card .frame-thumb', 0);
  e = await waitFor(async () => { const x = await editor(page); return x.target?.replaceIndex === 0 ? x : undefined; });
  assert.deepEqual([e.onion, e.baseOpacity], [[], '1']);
  assert.equal(await onionPainted(page), false);
  await page.click('#editor-btn-cancel');
  assert.equal((await editor(page)).open, false);
});

test('removing a thumbnail asks nothing; refusals of the pickers are shown', async () => {
  const { page } = ctx;
  await recordCommands(page);
  await page.evaluate(() => { window.__asked = 0; window.confirm = () => { window.__asked++; return true; }; });
  await page.evaluate(() => document.querySelectorAll('#idle-frames-list .frame-thumb__remove')[1].click());
  await waitForSettings(page, '(s) => s.idleFrames.length === 2');
  assert.deepEqual((await sentCommands(page)).map((c) => [c.command, c.args]), [['remove_idle_frame', { index: 1 }]]);
  assert.equal(await page.evaluate(() => window.__asked), 0);
  assert.equal((await editor(page)).open, false, 'the remove click does not reach the thumbnail');

  // Equal counts and a drop outside both boxes: idle.
  await page.evaluate(() => document.querySelectorAll('#idle-frames-list .frame-thumb__remove')[1].click());
  await waitForSettings(page, '(s) => s.idleFrames.length === 1 && s.talkingFrames.length === 1');
  const fits = await fitsSoFar(page);
  await drop(page, 'drop', [files.b]);
  const e = await waitForEditorImage(page, 512, 512, fits);
  assert.deepEqual(e.target, { kind: 'idle' });
  await page.click('#editor-btn-cancel');

  for (const refusal of ['No file selected.', 'Unsupported image format.', 'Dialog was closed unexpectedly.']) {
    await page.evaluate((text) => {
      window.__beforeStub = window.invoke;
      window.invoke = (command, args) => (command === 'pick_image_file' ? Promise.reject(text) : window.__beforeStub(command, args));
    }, refusal);
    try {
      await page.click('#btn-add-talking-frame');
      await waitForStatus(page, refusal);
    } finally {
      await page.evaluate(() => { window.invoke = window.__beforeStub; });
    }
    assert.equal((await status(page)).className, 'status status--error');
    assert.equal((await editor(page)).open, false);
  }
});
