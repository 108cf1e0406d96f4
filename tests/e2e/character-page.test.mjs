// The character page in the real program: the frame cycle, the look applied
// from broadcast settings, and the spring physics with idle breathing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Desktop, makePng, waitFor } from './lib/harness.mjs';

let desktop;
let app;
let page;
const frames = {};

before(async () => {
  desktop = new Desktop();
  await desktop.start({ mic: true });
  for (const color of ['red', 'blue', 'green', 'yellow']) {
    frames[color] = makePng(path.join(desktop.tmp, `${color}.png`), { color });
  }
  app = await desktop.launchApp({
    config: {
      activeProfile: 'Default',
      profiles: {
        Default: {
          idleFrames: [frames.red, frames.blue],
          talkingFrames: [frames.green, frames.yellow],
          frameIntervalMs: 200,
          characterWindow: { x: 700, y: 150, width: 300, height: 300 },
        },
      },
    },
  });
  page = await app.page('character');
  // A hidden page's timers are throttled; the cycle is watched while shown.
  await app.invoke('control', 'launch_character');
  await app.waitForMapState('character', 'IsViewable', 'the character window to map');
});

after(async () => {
  await desktop?.stop();
});

// Starts a fresh log of the sprite's source changes: { color, t }. Every
// applySettings call (the "settings-updated" handler) adds { color: 'apply' }.
async function watchFrames() {
  await page.evaluate((byColor) => {
    const colorOf = new Map(Object.entries(byColor).map(([c, p]) => [window.glimmerkite.convertFileSrc(p), c]));
    window.__frameLog = [];
    window.__frameObserver?.disconnect();
    window.__frameObserver = new MutationObserver((records) => {
      for (const r of records) {
        window.__frameLog.push({ color: colorOf.get(r.target.getAttribute('src')) ?? r.target.getAttribute('src'), t: performance.now() });
      }
    });
    window.__frameObserver.observe(document.getElementById('sprite'), { attributes: true, attributeFilter: ['src'] });
    if (!window.__applyWrapped) {
      window.__applyWrapped = true;
      const original = window.applySettings;
      window.applySettings = (settings) => {
        window.__frameLog.push({ color: 'apply', t: performance.now() });
        return original(settings);
      };
    }
  }, frames);
}

async function frameLog(count, message) {
  return waitFor(async () => {
    const log = await page.evaluate(() => window.__frameLog);
    return log.length >= count ? log : undefined;
  }, { message, timeoutMs: 10000 });
}

// Interval timers keep their cadence, so one late tick shortens the next
// gap: the mean is held to the interval, single gaps only loosely.
function assertCadence(log, intervalMs) {
  const gaps = log.slice(1).map((e, i) => e.t - log[i].t);
  const mean = (log[log.length - 1].t - log[0].t) / gaps.length;
  assert.ok(mean > intervalMs * 0.95 && mean < intervalMs * 1.6, `mean gap ${mean} ms at ${intervalMs} ms (${gaps})`);
  for (const gap of gaps) assert.ok(gap > intervalMs * 0.4, `gap ${gap} ms at ${intervalMs} ms`);
}

const lookOf = () =>
  page.evaluate(() => {
    const sprite = document.getElementById('sprite');
    const prop = (name) => sprite.style.getPropertyValue(name);
    return {
      opacity: prop('--opacity'),
      flip: prop('--flip'),
      rotate: prop('--rotate'),
      filter: prop('--effect-filter'),
      bounce: prop('--bounce-y'),
      squashX: prop('--squash-x'),
      squashY: prop('--squash-y'),
      computed: getComputedStyle(sprite).transform,
      computedFilter: getComputedStyle(sprite).filter,
      computedOpacity: getComputedStyle(sprite).opacity,
      dragRegion: document.body.getAttribute('data-drag-region'),
    };
  });

test('two idle frames alternate at the interval, restarting at the first frame on every broadcast', async () => {
  await watchFrames();
  const log = await frameLog(5, 'five frame changes');
  assert.deepEqual(log.slice(0, 5).map((e) => e.color), log[0].color === 'red'
    ? ['red', 'blue', 'red', 'blue', 'red']
    : ['blue', 'red', 'blue', 'red', 'blue']);
  assertCadence(log.slice(0, 5), 200);

  // A broadcast (here a new interval) restarts the cycle at the first frame.
  await watchFrames();
  assert.equal(await app.invoke('control', 'set_frame_interval', { value: 100 }), null);
  const withApply = await waitFor(async () => {
    const all = await page.evaluate(() => window.__frameLog);
    const at = all.findIndex((e) => e.color === 'apply');
    return at >= 0 && all.length - at - 1 >= 5 ? all.slice(at + 1) : undefined;
  }, { message: 'five frame changes after the broadcast' });
  const faster = withApply.slice(0, 5);
  assert.deepEqual(faster.map((e) => e.color), ['red', 'blue', 'red', 'blue', 'red']);
  assertCadence(faster, 100);
  await app.invoke('control', 'set_frame_interval', { value: 200 });
});

test('a state the page already has changes nothing: no restart, no impulse', async () => {
  const result = await page.evaluate(() => {
    onStateChanged({ state: 'talking', timestampMs: 1 });
    const timer = cycleTimer;
    const velocity = physicsVelY;
    onStateChanged({ state: 'talking', timestampMs: 2 });
    const same = timer === cycleTimer && velocity === physicsVelY;
    onStateChanged({ state: 'idle', timestampMs: 3 });
    return { same, restartedOnIdle: timer !== cycleTimer };
  });
  assert.deepEqual(result, { same: true, restartedOnIdle: true });
});

test('speaking into the microphone switches to the talking frames and back', async () => {
  const tone = path.join(desktop.tmp, 'tone.wav');
  desktop.x('sox', ['-n', '-r', '48000', '-c', '2', tone, 'synth', '1.5', 'sine', '440', 'vol', '0.9']);
  await app.recordEvents('character', ['state-changed']);
  await app.clearEvents('character');
  await watchFrames();
  desktop.mic.play(tone); // returns when the tone has played
  const talking = await app.waitForEvent('character', 'state-changed', { predicate: (p) => p.state === 'talking' });
  const idle = await app.waitForEvent('character', 'state-changed', { predicate: (p) => p.state === 'idle' });
  const log = await waitFor(async () => {
    const l = await page.evaluate(() => window.__frameLog);
    return l.some((e) => e.t >= idle.at) ? l : undefined;
  }, { message: 'the idle cycle to resume' });

  const during = log.filter((e) => e.t >= talking.at && e.t < idle.at).map((e) => e.color);
  assert.ok(during.length >= 3, JSON.stringify(during));
  assert.deepEqual(during.slice(0, 3), ['green', 'yellow', 'green']);
  assert.equal(log.find((e) => e.t >= idle.at).color, 'red', 'the idle cycle restarts at its first frame');
});

test('one frame is shown without a timer, and an emptied list keeps the last image', async () => {
  const blue = await page.evaluate((p) => window.glimmerkite.convertFileSrc(p), frames.blue);
  const state = await page.evaluate((one) => {
    const base = { frameIntervalMs: 0, characterWindow: { opacity: 1, rotationDeg: 0 } };
    applySettings({ ...base, idleFrames: [one], talkingFrames: [] });
    const single = { timer: cycleTimer, src: document.getElementById('sprite').getAttribute('src'), interval: frameIntervalMs };
    applySettings({ ...base, idleFrames: [], talkingFrames: [] });
    const empty = { timer: cycleTimer, src: document.getElementById('sprite').getAttribute('src') };
    return { single, empty };
  }, frames.blue);
  assert.deepEqual(state.single, { timer: null, src: blue, interval: 150 });
  assert.deepEqual(state.empty, { timer: null, src: blue });
  // Back to the stored settings.
  await app.invoke('control', 'launch_character');
  await waitFor(() => page.evaluate(() => cycleTimer !== null), { message: 'the cycle to run again' });
});

test('the look follows the broadcast settings', async () => {
  const invoke = (command, args) => app.invoke('control', command, args);
  await invoke('set_flipped', { value: true });
  await invoke('set_rotation', { value: 45 });
  await invoke('set_outline_enabled', { value: true });
  await invoke('set_shadow_enabled', { value: true });
  await invoke('set_character_opacity', { value: 0.5 });
  await invoke('set_locked', { value: true });
  const look = await waitFor(async () => {
    const l = await lookOf();
    return l.opacity === '0.5' && l.dragRegion === null ? l : undefined;
  }, { message: 'the look to apply' });
  assert.equal(look.flip, '-1');
  assert.equal(look.rotate, '45deg');
  assert.equal(
    look.filter,
    'drop-shadow(1.5px 0 0 white) drop-shadow(-1.5px 0 0 white) drop-shadow(0 1.5px 0 white) drop-shadow(0 -1.5px 0 white) drop-shadow(0 6px 10px rgba(0,0,0,0.55))',
  );
  assert.equal(look.computedOpacity, '0.5');
  // scaleX(-1) then rotate(45deg): matrix(-cos, sin, sin, cos, 0, 0).
  const m = /matrix\(([^)]*)\)/.exec(look.computed)[1].split(',').map(Number);
  const c = Math.SQRT1_2;
  [-c, c, c, c, 0, 0].forEach((v, i) => assert.ok(Math.abs(m[i] - v) < 1e-4, `${look.computed}`));

  await invoke('set_locked', { value: false });
  await invoke('set_outline_enabled', { value: false });
  await invoke('set_shadow_enabled', { value: false });
  await invoke('set_flipped', { value: false });
  await invoke('set_rotation', { value: 0 });
  await invoke('set_character_opacity', { value: 1 });
  const plain = await waitFor(async () => {
    const l = await lookOf();
    return l.dragRegion === '' && l.filter === 'none' && l.opacity === '1' ? l : undefined;
  }, { message: 'the plain look' });
  assert.equal(plain.computedFilter, 'none');
  assert.equal(plain.flip, '1');
});

test('the physics step: spring, squash limits, time-step ceiling and breathing', async () => {
  const run = (start, stamps) =>
    page.evaluate((s, ts) => {
      let state = s;
      return ts.map((t) => {
        const next = physicsStep(state, t);
        state = { ...state, posY: next.posY, velY: next.velY, lastTs: next.lastTs };
        return next;
      });
    }, start, stamps);

  // The pop when speech starts, then the spring pulling back; the last step
  // follows a 5 s stall and is limited to 0.05 s.
  const pop = await run({ posY: 0, velY: -55, lastTs: null, talking: true, intensityScale: 1 }, [1000, 1016, 1032, 6000]);
  const expected = [
    [0, -55, '0.00px', '1.180', '0.820'],
    [-0.65472, -40.92, '-0.65px', '1.180', '0.820'],
    [-1.1049578496, -28.1398656, '-1.10px', '1.180', '0.820'],
    [-0.77862968832, 6.5265632256, '-0.78px', '1.047', '0.922'],
  ];
  pop.forEach((step, i) => {
    const [posY, velY, bounceY, squashX, squashY] = expected[i];
    assert.ok(Math.abs(step.posY - posY) < 1e-9, `step ${i} posY ${step.posY}`);
    assert.ok(Math.abs(step.velY - velY) < 1e-9, `step ${i} velY ${step.velY}`);
    assert.deepEqual([step.bounceY, step.squashX, step.squashY], [bounceY, squashX, squashY], `step ${i}`);
  });

  // Breathing peaks a quarter period in (800 ms) and doubles at intensity 100;
  // while talking the spring alone drives the sprite.
  const [breathing] = await run({ posY: 0, velY: 0, lastTs: null, talking: false, intensityScale: 2 }, [800]);
  assert.deepEqual([breathing.bounceY, breathing.squashX, breathing.squashY], ['8.00px', '0.985', '1.030']);
  const [talking] = await run({ posY: 0, velY: 0, lastTs: null, talking: true, intensityScale: 2 }, [800]);
  assert.deepEqual([talking.bounceY, talking.squashX, talking.squashY], ['0.00px', '1.000', '1.000']);
  const [none] = await run({ posY: 0, velY: 0, lastTs: null, talking: false, intensityScale: 0 }, [800]);
  assert.deepEqual([none.bounceY, none.squashX, none.squashY], ['0.00px', '1.000', '1.000']);

  // Clamped squash with breathing on top, after a step capped at 0.05 s.
  const [mixed] = await run({ posY: -3, velY: 20, lastTs: 1000, talking: false, intensityScale: 1 }, [1400]);
  assert.ok(Math.abs(mixed.posY + 1.15) < 1e-9 && Math.abs(mixed.velY - 37) < 1e-9);
  assert.deepEqual([mixed.bounceY, mixed.squashX, mixed.squashY], ['0.38px', '1.177', '0.826']);
});

test('physics on: impulses scale with intensity, the loop animates; off: back to rest with no loop', async () => {
  const invoke = (command, args) => app.invoke('control', command, args);
  assert.equal(await page.evaluate(() => physicsRafId), null, 'no animation loop while physics is off');

  // Talking starts while physics is off: nothing moves.
  const still = await page.evaluate(() => {
    onStateChanged({ state: 'talking' });
    onVolumeLevel({ level: 100 });
    const v = physicsVelY;
    onStateChanged({ state: 'idle' });
    return v;
  });
  assert.equal(still, 0);

  await invoke('set_physics_intensity', { value: 100 });
  await invoke('set_physics_enabled', { value: true });
  await waitFor(() => page.evaluate(() => physicsEnabled && physicsIntensity === 100 && physicsRafId !== null), {
    message: 'the physics loop to start',
  });
  // The loop writes the sprite's offset and scales (idle breathing).
  await waitFor(async () => {
    const l = await lookOf();
    return /^-?\d+\.\d\dpx$/.test(l.bounce) && l.bounce !== '0.00px' && /^\d\.\d{3}$/.test(l.squashY);
  }, { message: 'the loop to write the sprite properties' });

  const deltas = await page.evaluate(() => {
    const d = {};
    let v = physicsVelY;
    onStateChanged({ state: 'talking' });
    d.talkStart = physicsVelY - v;
    v = physicsVelY;
    onVolumeLevel({ level: 100 });
    d.loud = physicsVelY - v;
    v = physicsVelY;
    onVolumeLevel({ level: 50 });
    d.half = physicsVelY - v;
    v = physicsVelY;
    onStateChanged({ state: 'idle' });
    d.talkEnd = physicsVelY - v;
    v = physicsVelY;
    onVolumeLevel({ level: 100 });
    d.idleLevel = physicsVelY - v;
    return d;
  });
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  assert.ok(close(deltas.talkStart, -110), `talk start ${deltas.talkStart}`);
  assert.ok(close(deltas.loud, -14), `level 100 ${deltas.loud}`);
  assert.ok(close(deltas.half, -7), `level 50 ${deltas.half}`);
  assert.equal(deltas.talkEnd, 0);
  assert.equal(deltas.idleLevel, 0);

  await invoke('set_physics_enabled', { value: false });
  await waitFor(() => page.evaluate(() => !physicsEnabled), { message: 'physics to stop' });
  const rest = await page.evaluate(() => ({ raf: physicsRafId, posY: physicsPosY, velY: physicsVelY }));
  assert.deepEqual(rest, { raf: null, posY: 0, velY: 0 });
  const look = await lookOf();
  assert.deepEqual([look.bounce, look.squashX, look.squashY], ['0px', '1', '1']);
  await invoke('set_physics_intensity', { value: 50 });
});

test('level reports are sent to the page only while physics is on', async () => {
  const invoke = (command, args) => app.invoke('control', command, args);
  // What reaches the page is read off its channel, below its listeners.
  await page.evaluate(() => {
    window.__levelsSent = 0;
    const transport = qt.webChannelTransport;
    const deliver = transport.onmessage;
    transport.onmessage = (message) => {
      if (String(message.data).includes('volume-level')) window.__levelsSent += 1;
      deliver(message);
    };
  });
  await app.recordEvents('control', ['volume-level']);
  const reportsInControl = async () => (await app.events('control', 'volume-level')).length;
  const waitForReports = async (count) => {
    const start = await reportsInControl();
    await waitFor(async () => (await reportsInControl()) >= start + count, {
      timeoutMs: 15000,
      message: `${count} more level reports in the control page`,
    });
  };

  assert.equal(await page.evaluate(() => physicsEnabled), false);
  await waitForReports(10);
  // Answers come on the same channel as events, after any event sent before them.
  await page.evaluate(() => window.glimmerkite.invoke('get_settings'));
  assert.equal(await page.evaluate(() => window.__levelsSent), 0, 'no level report while physics is off');

  await invoke('set_physics_enabled', { value: true });
  await waitFor(() => page.evaluate(() => window.__levelsSent >= 5), {
    timeoutMs: 15000,
    message: 'level reports once physics is on',
  });

  await invoke('set_physics_enabled', { value: false });
  await waitFor(() => page.evaluate(() => !physicsEnabled), { message: 'physics to stop' });
  await page.evaluate(() => window.glimmerkite.invoke('get_settings'));
  const sentBefore = await page.evaluate(() => window.__levelsSent);
  await waitForReports(10);
  await page.evaluate(() => window.glimmerkite.invoke('get_settings'));
  assert.equal(await page.evaluate(() => window.__levelsSent), sentBefore, 'none again once physics is off');
});

// Figures, not a pass/fail target: CPU of the whole program (all its
// processes) over 10 s idle with physics off, then talking with physics on.
// Runs only when GK_MEASURE_CPU is set.
test('CPU while idle and while talking with physics', { skip: !process.env.GK_MEASURE_CPU }, async (t) => {
  const ticks = () => {
    const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
    const parent = new Map();
    const time = new Map();
    for (const pid of all) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        parent.set(pid, fields[1]);
        time.set(pid, Number(fields[11]) + Number(fields[12]));
      } catch { /* gone */ }
    }
    const root = String(app.process.pid);
    let sum = 0;
    for (const pid of time.keys()) {
      let p = pid;
      while (p && p !== root && p !== '0' && p !== '1') p = parent.get(p);
      if (p === root) sum += time.get(pid);
    }
    return sum;
  };
  const hz = 100; // USER_HZ
  const measure = async (seconds) => {
    const start = ticks();
    const t0 = Date.now();
    await waitFor(() => Date.now() - t0 >= seconds * 1000, { timeoutMs: seconds * 1000 + 5000, intervalMs: 250 });
    return ((ticks() - start) / hz / ((Date.now() - t0) / 1000)) * 100;
  };

  // Idle: one idle frame, physics off, nothing animating.
  await app.invoke('control', 'set_physics_enabled', { value: false });
  await page.evaluate((p) => {
    applySettings({ idleFrames: [p], talkingFrames: [], frameIntervalMs: 150, characterWindow: { opacity: 1, rotationDeg: 0, physicsEnabled: false } });
    onStateChanged({ state: 'idle' });
  }, frames.red);
  assert.equal(await page.evaluate(() => cycleTimer === null && physicsRafId === null), true);
  const idle = await measure(10);

  // Talking: two talking frames at 150 ms, physics on at intensity 50, a
  // loudness impulse every 50 ms as the audio engine would send.
  await page.evaluate((a, b) => {
    applySettings({ idleFrames: [a], talkingFrames: [a, b], frameIntervalMs: 150, characterWindow: { opacity: 1, rotationDeg: 0, physicsEnabled: true, physicsIntensity: 50 } });
    onStateChanged({ state: 'talking' });
    window.__levels = setInterval(() => onVolumeLevel({ level: 60 }), 50);
  }, frames.red, frames.blue);
  const talking = await measure(10);
  await page.evaluate(() => {
    clearInterval(window.__levels);
    onStateChanged({ state: 'idle' });
    physicsSetEnabled(false);
  });
  t.diagnostic(`CPU idle, physics off: ${idle.toFixed(1)} % of one core`);
  t.diagnostic(`CPU talking, physics on: ${talking.toFixed(1)} % of one core`);
  console.log(`CPU idle, physics off: ${idle.toFixed(1)} %; talking, physics on: ${talking.toFixed(1)} %`);
});
