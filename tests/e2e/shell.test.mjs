// The program's shell: its three windows, the page bridge, page and file
// serving, and the pages' confinement to their own scheme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Desktop, PAGES, REPO_ROOT, makePng, startApp, waitFor } from './lib/harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

describe('a fresh start', () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await new Desktop().start();
    app = await desktop.launchApp();
  });
  after(() => desktop?.stop());

  test('opens the three windows with their titles, sizes and flags', async () => {
    const control = await app.windowInfo('control');
    const character = await app.windowInfo('character');
    const emote = await app.windowInfo('emote');

    assert.deepEqual([control.width, control.height, control.mapState], [420, 640, 'IsViewable']);
    assert.deepEqual([character.width, character.height, character.mapState], [400, 400, 'IsUnMapped']);
    assert.deepEqual([emote.width, emote.height, emote.mapState], [500, 500, 'IsViewable']);
    // The avatar windows are 32-bit so that their transparent pixels show the desktop.
    assert.equal(character.depth, 32);
    assert.equal(emote.depth, 32);

    const controlProps = await app.windowProperties('control');
    const emoteProps = await app.windowProperties('emote');
    const characterProps = await app.windowProperties('character');
    assert.match(controlProps._NET_WM_NAME, /^"Glimmerkite"$/);
    assert.match(characterProps._NET_WM_NAME, /^"Glimmerkite Character"$/);
    assert.match(emoteProps._NET_WM_NAME, /^"Glimmerkite Emote"$/);
    // Frameless avatar windows ask the window manager for no decorations;
    // the control window has its frame.
    assert.ok(!/^0x2, 0x[0-9a-f]+, 0x0,/.test(controlProps._MOTIF_WM_HINTS ?? ''));
    // flags, functions, decorations: decorations 0 means none.
    assert.match(emoteProps._MOTIF_WM_HINTS, /^0x2, 0x[0-9a-f]+, 0x0,/);
    assert.match(characterProps._MOTIF_WM_HINTS, /^0x2, 0x[0-9a-f]+, 0x0,/);
    for (const props of [controlProps, characterProps, emoteProps]) {
      assert.match(props._NET_WM_ICON ?? '', /Icon \(16 x 16\)/);
    }
    const controlExtents = controlProps._NET_FRAME_EXTENTS.split(',').map(Number);
    assert.ok(controlExtents.some((v) => v > 0), `control frame extents ${controlExtents}`);

    const emoteState = await app.netWmState('emote');
    for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
      assert.ok(emoteState.includes(atom), `emote state ${emoteState} lacks ${atom}`);
    }
    // The control window holds the keyboard focus, not the avatar windows.
    assert.equal(await (await app.page('control')).evaluate(() => document.hasFocus()), true);
    const controlState = await app.netWmState('control');
    assert.ok(!controlState.includes('_NET_WM_STATE_SKIP_TASKBAR'));
    assert.ok(!controlState.includes('_NET_WM_STATE_ABOVE'));
  });

  test('the character window keeps out of the taskbar once shown, also after hide and show', async () => {
    await app.invoke('control', 'launch_character');
    await app.waitForMapState('character', 'IsViewable', 'the character window to be shown');
    const expectOffTaskbar = async () => {
      const state = await waitFor(
        async () => {
          const s = await app.netWmState('character');
          return s.includes('_NET_WM_STATE_SKIP_TASKBAR') && s.includes('_NET_WM_STATE_SKIP_PAGER') ? s : undefined;
        },
        { message: 'the character window to skip the taskbar' },
      );
      assert.ok(state.includes('_NET_WM_STATE_SKIP_PAGER'));
    };
    await expectOffTaskbar();

    await app.invoke('control', 'hide_character');
    await app.waitForMapState('character', 'IsUnMapped', 'the character window to be hidden');
    await app.invoke('control', 'launch_character');
    await app.waitForMapState('character', 'IsViewable', 'the character window to be shown again');
    await expectOffTaskbar();
  });

  test('every page has the bridge, and an unknown command is refused by name', async () => {
    for (const label of Object.keys(PAGES)) {
      const page = await app.page(label);
      const api = await page.evaluate(() => Object.keys(window.glimmerkite).sort());
      assert.deepEqual(api, ['convertFileSrc', 'invoke', 'listen', 'onDragDropEvent']);
      const result = await app.invokeResult(label, 'no_such_command', {});
      assert.deepEqual(result, { ok: false, error: 'Command no_such_command not found' });
    }
  });

  test('get_settings answers the default settings, and config.json is written', async () => {
    const settings = await app.invoke('control', 'get_settings');
    assert.equal(settings.sensitivityThreshold, 35);
    assert.equal(settings.microphoneDeviceId, null);
    assert.deepEqual(settings.idleFrames, []);
    assert.deepEqual(settings.characterWindow.width, 400);
    const config = await app.waitForConfig((c) => c.activeProfile !== undefined);
    assert.deepEqual(config.profiles[config.activeProfile], settings);
  });

  test('a change reaches all three pages as "settings-updated" and is saved', async () => {
    for (const label of Object.keys(PAGES)) await app.recordEvents(label, ['settings-updated']);
    const answer = await app.invoke('control', 'set_sensitivity', { value: 42 });
    assert.equal(answer, null);
    for (const label of Object.keys(PAGES)) {
      const event = await app.waitForEvent(label, 'settings-updated', {
        predicate: (p) => p.sensitivityThreshold === 42,
      });
      assert.equal(event.payload.sensitivityThreshold, 42);
    }
    await app.waitForConfig((c) => c.profiles[c.activeProfile].sensitivityThreshold === 42);
    // A listener removed with its unlisten function hears nothing more.
    const page = await app.page('emote');
    const heard = await page.evaluate(async () => {
      let count = 0;
      const unlisten = await window.glimmerkite.listen('settings-updated', () => { count += 1; });
      unlisten();
      await window.glimmerkite.invoke('set_sensitivity', { value: 43 });
      // The event is sent before the answer; one more round trip makes sure
      // it had every chance to arrive.
      await window.glimmerkite.invoke('get_settings');
      return count;
    });
    assert.equal(heard, 0);
  });

  test('serves the page files by path with their content types, and nothing else', async () => {
    const page = await app.page('control');
    const get = (url) =>
      page.evaluate(
        (u) =>
          new Promise((resolve) => {
            const xhr = new XMLHttpRequest();
            xhr.open('GET', u);
            xhr.onload = () => resolve({ status: xhr.status, type: xhr.getResponseHeader('content-type'), body: xhr.responseText });
            xhr.onerror = () => resolve({ status: 'error' });
            xhr.send();
          }),
        url,
      );
    const cases = [
      ['main.js', 'text/javascript'],
      ['styles.css', 'text/css'],
      ['character-window/render.js', 'text/javascript'],
      ['emote-window/index.html', 'text/html'],
    ];
    for (const [file, type] of cases) {
      const reply = await get(`glimmerkite://app/${file}`);
      assert.equal(reply.status, 200, file);
      assert.match(reply.type, new RegExp(`^${type}`), file);
      assert.equal(reply.body, fs.readFileSync(path.join(REPO_ROOT, 'src', file), 'utf8'), file);
    }
    for (const missing of ['glimmerkite://app/nope.js', 'glimmerkite://app/../CMakeLists.txt', 'glimmerkite://other/index.html']) {
      const reply = await get(missing);
      assert.notEqual(reply.status, 200, missing);
    }
  });

  test('serves a local file by its path, and fails for a missing one', async () => {
    const dir = path.join(desktop.tmp, 'images with #odd% names');
    const png = makePng(path.join(dir, 'frame #1 100%.png'), { width: 7, height: 5 });
    const page = await app.page('character');
    const load = (file) =>
      page.evaluate(
        (p) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve({ loaded: true, width: img.naturalWidth, height: img.naturalHeight });
            img.onerror = () => resolve({ loaded: false });
            img.src = window.glimmerkite.convertFileSrc(p);
          }),
        file,
      );
    assert.deepEqual(await load(png), { loaded: true, width: 7, height: 5 });
    assert.deepEqual(await load(path.join(dir, 'missing.png')), { loaded: false });
    assert.deepEqual(await load(dir), { loaded: false });
  });

  test('a page cannot navigate away from its own scheme or open windows', async () => {
    const page = await app.page('control');
    const session = await page.createCDPSession();
    try {
      await session.send('Page.enable');
      // Refused outright: the page stays as it was (its globals survive).
      await page.evaluate(() => { window.__stillHere = true; });
      for (const target of ['https://example.invalid/', 'glimmerkite-file:/etc/hostname', 'file:///etc/hostname']) {
        const stopped = new Promise((resolve) => session.once('Page.frameStoppedLoading', resolve));
        await page.evaluate((u) => { window.location.href = u; }, target);
        await Promise.race([
          stopped,
          new Promise((_, reject) => setTimeout(() => reject(new Error(`no end of navigation to ${target}`)), 10000)),
        ]);
        assert.equal(await page.evaluate(() => location.href), PAGES.control, target);
        assert.equal(await page.evaluate(() => window.__stillHere), true, target);
      }
      const opened = await page.evaluate(() => {
        const link = document.createElement('a');
        link.href = 'glimmerkite://app/index.html';
        link.target = '_blank';
        document.body.append(link);
        link.click();
        link.remove();
        return window.open('glimmerkite://app/index.html');
      });
      assert.equal(opened, null);
      // One more round trip through the bridge, then count the pages.
      await app.invoke('control', 'get_settings');
      assert.equal(app.browser.targets().filter((t) => t.type() === 'page').length, 3);
    } finally {
      await session.detach();
    }
  });

  test('a page that did navigate to a blank page gets its own page back', async () => {
    const page = await app.page('emote');
    await page.evaluate(() => { window.location.href = 'about:blank'; });
    await waitFor(
      () => page.evaluate(() => location.href === 'glimmerkite://app/emote-window/index.html' && document.readyState === 'complete' && typeof window.glimmerkite === 'object'),
      { message: 'the emote page to come back' },
    );
    assert.equal(await app.invoke('emote', 'get_settings').then((s) => typeof s), 'object');
  });
});

describe('input in the pages', () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await new Desktop().start();
    app = await desktop.launchApp();
  });
  after(() => desktop?.stop());

  // Injects a 120x120 box at the page's top-left with `attr` as its
  // data-drag-region value (null: none) holding a 40x40 child; answers the
  // page-relative centres of both.
  async function injectRegion(attr) {
    const page = await app.page('control');
    return page.evaluate((value) => {
      document.getElementById('gk-test-region')?.remove();
      const box = document.createElement('div');
      box.id = 'gk-test-region';
      box.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:120px;z-index:2147483647;background:#08f;user-select:none';
      if (value !== null) box.setAttribute('data-drag-region', value);
      const child = document.createElement('div');
      child.style.cssText = 'position:absolute;left:60px;top:60px;width:40px;height:40px;background:#f80';
      box.append(child);
      document.body.append(box);
      window.getSelection().removeAllRanges();
      // The release ends either a plain press or an HTML drag of the page.
      window.__gkMouseUps = 0;
      if (!window.__gkCountingReleases) {
        window.__gkCountingReleases = true;
        for (const type of ['mouseup', 'dragend']) {
          window.addEventListener(type, () => { window.__gkMouseUps += 1; }, true);
        }
      }
      return { box: { x: 20, y: 20 }, child: { x: 80, y: 80 } };
    }, attr);
  }

  const cases = [
    { name: 'a press directly on an empty-valued region', attr: '', on: 'box', moves: true },
    { name: 'a press inside a "deep" region', attr: 'deep', on: 'child', moves: true },
    { name: 'a press on a child of an empty-valued region', attr: '', on: 'child', moves: false },
    { name: 'a press on an element without the attribute', attr: null, on: 'box', moves: false },
  ];
  for (const c of cases) {
    test(`${c.name} ${c.moves ? 'moves' : 'does not move'} the window`, async () => {
      const points = await injectRegion(c.attr);
      const before = await app.windowInfo('control');
      const from = { x: before.x + points[c.on].x, y: before.y + points[c.on].y };
      if (c.moves) {
        const after = await app.dragPointer(from, 90, 60, {
          pressIn: 'control',
          until: async () => {
            const info = await app.windowInfo('control');
            return info.x === before.x + 90 && info.y === before.y + 60 ? info : undefined;
          },
          message: 'the control window to follow the pointer',
        });
        assert.deepEqual([after.width, after.height], [before.width, before.height]);
      } else {
        await app.dragPointer(from, 90, 60, { pressIn: 'control' });
        // The page saw the release, and a round trip later nothing moved.
        const page = await app.page('control');
        await waitFor(() => page.evaluate(() => window.__gkMouseUps > 0), { message: 'the page to see the release' });
        await app.invoke('control', 'get_settings');
        const after = await app.windowInfo('control');
        assert.deepEqual([after.x, after.y], [before.x, before.y]);
      }
    });
  }

  test('Ctrl with the wheel or the zoom keys leaves the page zoom alone', async () => {
    const page = await app.page('control');
    await page.evaluate(() => {
      document.getElementById('gk-test-region')?.remove();
      window.__gkCtrlWheels = 0;
      window.addEventListener('wheel', (e) => { if (e.ctrlKey) window.__gkCtrlWheels += 1; });
    });
    const info = await app.windowInfo('control');
    app.xdotool('windowactivate', '--sync', info.id);
    app.xdotool('mousemove', info.x + 200, info.y + 300);
    app.xdotool('key', 'ctrl+KP_Add', 'ctrl+plus', 'ctrl+0');
    app.xdotool('keydown', 'ctrl');
    app.xdotool('click', '--repeat', '3', '4');
    app.xdotool('keyup', 'ctrl');
    // The page received the wheel turns, so zoom had every chance to happen.
    await waitFor(() => page.evaluate(() => window.__gkCtrlWheels >= 3), { message: 'the page to see the wheel' });
    await app.invoke('control', 'get_settings');
    assert.deepEqual(await page.evaluate(() => [window.devicePixelRatio, window.innerWidth]), [1, 420]);
  });
});

describe('event delivery', () => {
  test('an event is sent only to the pages that listen to it, with the same payload', async (t) => {
    const app = await startApp(t);
    // The emote page has no listener of "settings-updated" of its own. What
    // reaches it is read off its channel, below its listeners.
    const emote = await app.page('emote');
    await emote.evaluate(() => {
      window.__raw = [];
      const transport = qt.webChannelTransport;
      const deliver = transport.onmessage;
      transport.onmessage = (message) => {
        window.__raw.push(String(message.data));
        deliver(message);
      };
    });
    const sentToEmote = () => emote.evaluate(async () => {
      // Answers come on the same channel as events, after any event sent before them.
      await window.glimmerkite.invoke('get_settings');
      return window.__raw.filter((m) => m.includes('settings-updated')).length;
    });
    await app.recordEvents('control', ['settings-updated']);
    await app.clearEvents('control');

    await app.invoke('control', 'set_noise_gate', { value: 11 });
    await app.waitForEvent('control', 'settings-updated', { predicate: (p) => p.noiseGateThreshold === 11 });
    assert.equal(await sentToEmote(), 0, 'not sent to a page without a listener');

    // Once the page listens, it gets the broadcast as the control page does.
    const heard = emote.evaluate(() => new Promise((resolve) => {
      window.glimmerkite.listen('settings-updated', (e) => {
        if (e.payload.noiseGateThreshold === 12) resolve(e.payload);
      }).then((unlisten) => { window.__unlisten = unlisten; window.glimmerkite.invoke('set_noise_gate', { value: 12 }); });
    }));
    const payload = await heard;
    const inControl = await app.waitForEvent('control', 'settings-updated', { predicate: (p) => p.noiseGateThreshold === 12 });
    assert.deepEqual(payload, inControl.payload);
    assert.equal(await sentToEmote(), 1);

    // Its last listener gone, the page is sent nothing again.
    await emote.evaluate(() => window.__unlisten());
    await app.invoke('control', 'set_noise_gate', { value: 6 });
    await app.waitForEvent('control', 'settings-updated', { predicate: (p) => p.noiseGateThreshold === 6 });
    assert.equal(await sentToEmote(), 1);
  });

  // A page that signs up while the program broadcasts without pause must get
  // every broadcast from the moment the program took its sign-up on: that is
  // what listen() resolving promises.
  //
  // The control page broadcasts "settings-updated" as fast as it can, each
  // with a hold time of its own, and hears them all in the program's order.
  // Meanwhile a page starts in the character window. Where the program took
  // its sign-up, in that order, is marked by a command sent right behind the
  // sign-up on the page's own channel, whose messages the program takes in
  // order: it broadcasts "emote-reposition-mode", which the control page
  // hears and the character page does not listen to. Every "settings-updated"
  // the control page hears after the mark must reach the character page's
  // listeners, the same and in the same order.
  //
  // Two things make the race show every time:
  // - Only a window's first page finds its channel without connections; a
  //   page loaded later finds those of the page before. So before each load
  //   the page in the window gives its connection back, as the channel's
  //   page side does when its last handler goes.
  // - Right after the sign-up the page stalls for a moment, as a page may on
  //   a busy machine, so broadcasts fall between whatever it sent until then
  //   and whatever it sends next.
  test('a page signing up during a stream of broadcasts gets each one sent after its sign-up was taken', async (t) => {
    const ROUNDS = 10;
    const HEARD_PER_ROUND = 30;
    const STALL_MS = 50;
    const app = await startApp(t);
    const control = await app.page('control');
    const character = await app.page('character');

    // Every page loaded in the character window from now on watches its
    // channel and records what a listener of its own hears.
    await character.evaluateOnNewDocument((stallMs) => {
      const transport = qt.webChannelTransport;
      const send = transport.send;
      const MARK_ID = 'sign-up-mark';
      window.__signUp = { heard: [], resolved: false, eventSignal: undefined };
      let started = false;
      transport.send = function (text) {
        if (!started) {
          // The first message: the bridge is defined, the channel's client
          // has set its handler and has not connected yet.
          started = true;
          window.glimmerkite
            .listen('settings-updated', (e) => window.__signUp.heard.push(e.payload.mouthHoldTimeMs))
            .then(() => { window.__signUp.resolved = true; });
          const deliver = transport.onmessage;
          transport.onmessage = (message) => {
            const data = JSON.parse(message.data);
            if (data.type === 10 && data.id === MARK_ID) return; // the mark's answer
            if (data.type === 10 && data.data?.glimmerkite) {
              const signal = data.data.glimmerkite.signals.find(([name]) => name === 'eventEmitted');
              window.__signUp.eventSignal = signal?.[1];
            }
            deliver(message);
          };
        }
        send.call(transport, text);
        const message = JSON.parse(text);
        if (message.type === 6 && message.method === 'listenTo') {
          send.call(transport, JSON.stringify({
            type: 6, object: 'glimmerkite', method: 'invoke', id: MARK_ID,
            args: [0, 'set_emote_reposition_mode', JSON.stringify({ enabled: false })],
          }));
          const until = performance.now() + stallMs;
          while (performance.now() < until) { /* stalled */ }
        }
      };
    }, STALL_MS);
    // The page at start connected once, before the script above was there.
    let connections = 1;
    const load = async () => {
      await character.reload();
      connections += 1;
      await waitFor(
        () => character.evaluate(() => window.__signUp?.eventSignal !== undefined && window.__signUp.resolved),
        { message: 'the character page to sign up' },
      );
    };
    await load();

    await control.evaluate(async () => {
      window.__stream = [];
      await window.glimmerkite.listen('settings-updated', (e) => window.__stream.push(e.payload.mouthHoldTimeMs));
      await window.glimmerkite.listen('emote-reposition-mode', () => window.__stream.push('mark'));
      let holdTimeMs = 1000;
      window.__broadcasting = true;
      window.__broadcasters = Promise.all(Array.from({ length: 16 }, async () => {
        while (window.__broadcasting) {
          holdTimeMs += 1;
          await window.glimmerkite.invoke('set_hold_time', { value: holdTimeMs });
        }
      }));
    });
    const misses = [];
    try {
      for (let round = 1; round <= ROUNDS; round++) {
        await character.evaluate((times) => {
          for (let i = 0; i < times; i++) {
            qt.webChannelTransport.send(JSON.stringify({ type: 8, object: 'glimmerkite', signal: window.__signUp.eventSignal }));
          }
        }, connections);
        connections = 0;
        const from = await control.evaluate(() => window.__stream.length);
        await load();
        // Hold times only grow: what is due is what the control page heard
        // after the mark, up to the last the character page heard.
        const due = await waitFor(async () => {
          const stream = await control.evaluate((start) => window.__stream.slice(start), from);
          const last = await character.evaluate(() => window.__signUp.heard.at(-1));
          const afterMark = stream.slice(stream.indexOf('mark') + 1);
          if (!stream.includes('mark') || !(last >= afterMark[HEARD_PER_ROUND - 1])) return undefined;
          return afterMark.filter((v) => v <= last);
        }, { message: `round ${round}: the character page to hear ${HEARD_PER_ROUND} broadcasts after its sign-up` });
        const heard = await character.evaluate(() => window.__signUp.heard);
        const start = heard.indexOf(due[0]);
        if (start < 0 || heard.slice(start, start + due.length).join() !== due.join()) {
          const got = new Set(heard);
          const missed = due.filter((v) => !got.has(v));
          misses.push(missed.length > 0
            ? `round ${round}: ${missed.length} of ${due.length} missed (${missed[0]} to ${missed.at(-1)})`
            : `round ${round}: heard out of order`);
        }
      }
    } finally {
      await control.evaluate(() => { window.__broadcasting = false; return window.__broadcasters; });
    }
    assert.deepEqual(misses, [], `${misses.length} of ${ROUNDS} sign-ups lost broadcasts`);
  });
});

describe('files dragged onto a window', () => {
  // Positions reach the page in physical pixels, whatever the scale factor
  // (Qt hands drag positions over in whole logical pixels, so the offsets
  // here are even).
  for (const scale of [1, 2]) {
    test(`reach the page as enter/over/drop and enter/over/leave events (scale ${scale})`, async (t) => {
      const desktop = new Desktop();
      t.after(() => desktop.stop());
      await desktop.start({ screen: scale === 1 ? '1280x800x24' : '2560x1600x24' });
      const app = await desktop.launchApp({ env: { QT_SCALE_FACTOR: String(scale) } });
      const page = await app.page('control');
      await page.evaluate(async () => {
        window.__gkDrops = [];
        await window.glimmerkite.onDragDropEvent((e) => window.__gkDrops.push(e.payload));
      });
      const dropped = ['/tmp/first file.txt', '/tmp/ünïcode #2.txt'];
      assert.deepEqual(await app.dragFiles('control', dropped, { x: 100, y: 202 }), { accepted: true, finished: true });
      const drops = await waitFor(
        () => page.evaluate(() => (window.__gkDrops.length >= 3 ? window.__gkDrops.splice(0) : undefined)),
        { message: 'the drop events' },
      );
      const at = { x: 100, y: 202 };
      assert.deepEqual(drops, [
        { type: 'enter', paths: dropped, position: at },
        { type: 'over', position: at },
        { type: 'drop', paths: dropped, position: at },
      ]);
      // The page did not navigate to the dropped file.
      assert.equal(await page.evaluate(() => location.href), PAGES.control);

      await app.dragFiles('control', ['/tmp/taken back.txt'], { x: 30, y: 40, mode: 'leave' });
      const left = await waitFor(
        () => page.evaluate(() => (window.__gkDrops.length >= 3 ? window.__gkDrops.splice(0) : undefined)),
        { message: 'the leave events' },
      );
      assert.deepEqual(left.map((e) => e.type), ['enter', 'over', 'leave']);
      assert.deepEqual(left[2], { type: 'leave' });
    });
  }
});

describe('without a window manager', () => {
  test('a drag region still moves its window, by following the pointer', async (t) => {
    const desktop = new Desktop();
    t.after(() => desktop.stop());
    await desktop.start({ windowManager: false });
    const app = await desktop.launchApp();
    const page = await app.page('control');
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:120px;z-index:2147483647;user-select:none';
      box.setAttribute('data-drag-region', '');
      document.body.append(box);
    });
    const before = await app.windowInfo('control');
    const moved = await app.dragPointer({ x: before.x + 30, y: before.y + 30 }, 100, 50, {
      pressIn: 'control',
      until: async () => {
        const info = await app.windowInfo('control');
        return info.x === before.x + 100 && info.y === before.y + 50 ? info : undefined;
      },
      message: 'the control window to follow the pointer',
    });
    // After the release the pointer moves alone.
    app.xdotool('mousemove', before.x + 300, before.y + 300);
    await app.invoke('control', 'get_settings');
    const after = await app.windowInfo('control');
    assert.deepEqual([after.x, after.y], [moved.x, moved.y]);
  });
});

describe('the settings folder', () => {
  test('is $XDG_DATA_HOME/com.glimmerkite.app, and a restart reads it back', async (t) => {
    const desktop = new Desktop();
    t.after(() => desktop.stop());
    await desktop.start();
    const first = await desktop.launchApp();
    assert.equal(first.configPath, path.join(first.dataHome, 'com.glimmerkite.app', 'config.json'));
    await first.invoke('control', 'set_sensitivity', { value: 77 });
    await first.waitForConfig((c) => c.profiles[c.activeProfile].sensitivityThreshold === 77);

    const second = await first.restart();
    const settings = await second.invoke('control', 'get_settings');
    assert.equal(settings.sensitivityThreshold, 77);
  });
});

describe('quitting', () => {
  test('closing the control window ends the program, although the emote window is open', async (t) => {
    const desktop = new Desktop();
    t.after(() => desktop.stop());
    await desktop.start();
    const app = await desktop.launchApp();
    assert.equal((await app.windowInfo('emote')).mapState, 'IsViewable');
    const id = await app.windowId('control');
    app.xdotool('windowactivate', '--sync', id);
    app.xdotool('key', '--clearmodifiers', 'alt+F4');
    assert.deepEqual(await app.waitForExit({ timeoutMs: 15000 }), { code: 0, signal: null });
  });
});

describe('start-up failures', () => {
  const cases = [
    {
      name: 'without an X display',
      env: { DISPLAY: ':999999' },
      message: 'error while running Glimmerkite: cannot open X display ":999999"',
    },
    {
      name: 'without any usable application-data folder',
      env: { XDG_DATA_HOME: '', HOME: '' },
      message: 'failed to resolve app data dir: unknown path',
    },
  ];
  for (const c of cases) {
    test(`${c.name} the program reports it and exits with 101`, async (t) => {
      const desktop = new Desktop();
      t.after(() => desktop.stop());
      await desktop.start({ windowManager: false, compositor: false });
      const failure = await desktop
        .launchApp({ env: c.env, waitForPages: false, timeoutMs: 15000 })
        .then(() => undefined, (e) => e);
      assert.ok(failure instanceof Error, 'the start should fail');
      assert.match(failure.message, /the program exited with 101/);
      assert.ok(failure.message.includes(c.message), failure.message);
    });
  }
});

describe('the environment', () => {
  // glibc's setenv may move the environment to a new array and free the old
  // one while getenv in another thread is still reading it, which crashes
  // that thread. The web engine sets variables as it starts, and the sound
  // server's client library reads them whenever it connects.
  test('is changed only while no thread of the program that reads it runs', async (t) => {
    const desktop = new Desktop();
    t.after(() => desktop.stop());
    await desktop.start({ mic: true });
    const shim = path.join(desktop.tmp, 'env_changes.so');
    execFileSync('cc', ['-shared', '-fPIC', '-o', shim, path.join(HERE, 'helpers', 'env_changes.c'), '-ldl']);
    const log = path.join(desktop.tmp, 'env-changes.log');
    const app = await desktop.launchApp({ env: { LD_PRELOAD: shim, GK_ENV_CHANGES_LOG: log } });

    // The threads that connect to the sound server, by the names the program
    // gives them: once both run, the start is over.
    const readers = ['audio devices', 'audio capture'];
    await waitFor(() => {
      const names = fs.readdirSync(`/proc/${app.process.pid}/task`)
        .map((task) => fs.readFileSync(`/proc/${app.process.pid}/task/${task}/comm`, 'utf8').trim());
      return readers.every((name) => names.includes(name));
    }, { message: 'the sound server threads' });

    const changes = fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.startsWith(`${app.process.pid} `));
    assert.ok(changes.length > 0, 'the program sets its rendering variables as it starts');
    const whileReading = changes.filter((line) => line.split(' | ')[1].split(',').some((name) => readers.includes(name)));
    assert.deepEqual(whileReading, []);
  });
});
