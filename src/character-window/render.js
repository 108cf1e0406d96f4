"use strict";
// The character window: cycles the idle or talking frames, applies the look
// from the broadcast settings, and runs the spring physics and idle breathing
// while physics is on. Nothing runs while nothing animates: no frame timer
// with fewer than two frames, no animation-frame loop and no level reports
// with physics off.

const PHYSICS_STIFFNESS = 220;
const PHYSICS_DAMPING = 16;
const PHYSICS_SQUASH_FACTOR = 0.012;
const PHYSICS_MAX_STRETCH = 1.18;
const PHYSICS_MIN_SQUASH = 0.82;
const IDLE_BREATHE_PERIOD_MS = 3200;
const IDLE_BREATHE_AMPLITUDE_PX = 4;
const IDLE_BREATHE_SQUASH_AMPLITUDE = 0.015;

const DEFAULT_FRAME_INTERVAL_MS = 150;
const DEFAULT_PHYSICS_INTENSITY = 50;
const TALK_START_IMPULSE = 55;
const LOUDNESS_IMPULSE_SCALE = 7;
const PHYSICS_MAX_STEP_S = 0.05;
const HORIZONTAL_STRETCH_SHARE = 0.6;
const BREATHE_CROSS_SCALE_SHARE = 0.5;

const sprite = document.getElementById("sprite");

let idleFrames = [];
let talkingFrames = [];
let frameIntervalMs = DEFAULT_FRAME_INTERVAL_MS;
let currentlyTalking = false;
let cycleTimer = null;
let cycleIndex = 0;

let physicsEnabled = false;
let physicsIntensity = DEFAULT_PHYSICS_INTENSITY;
let physicsPosY = 0;
let physicsVelY = 0;
let physicsRafId = null;
let physicsLastTs = null;

function toAssetUrl(path) {
  return window.glimmerkite.convertFileSrc(path);
}

// The value last written to each look property: writing the same text again
// would only cost style work.
const lookWritten = new Map();

function setLook(name, value) {
  if (lookWritten.get(name) === value) return;
  lookWritten.set(name, value);
  sprite.style.setProperty(name, value);
}

// ---------------------------------------------------------------- frames

function stopCycle() {
  if (cycleTimer !== null) {
    clearInterval(cycleTimer);
    cycleTimer = null;
  }
}

function showFrame(url) {
  sprite.src = url;
}

// Every frame of both lists, loaded and decoded ahead of its first showing,
// so that a frame change only swaps pictures. Kept until the lists change.
let decodedFrames = new Map();

function decodeFramesAhead(urls) {
  const next = new Map();
  for (const url of urls) {
    if (next.has(url)) continue;
    let image = decodedFrames.get(url);
    if (!image) {
      image = new Image();
      image.src = url;
      image.decode().catch(() => {}); // a frame that fails shows as it would anyway
    }
    next.set(url, image);
  }
  decodedFrames = next;
}

function startCycle(frames) {
  stopCycle();
  cycleIndex = 0;
  if (frames.length === 0) return; // the image keeps what it showed last
  showFrame(frames[0]);
  if (frames.length < 2) return;
  cycleTimer = setInterval(() => {
    cycleIndex = (cycleIndex + 1) % frames.length;
    showFrame(frames[cycleIndex]);
  }, frameIntervalMs);
}

function currentFrames() {
  return currentlyTalking ? talkingFrames : idleFrames;
}

// ---------------------------------------------------------------- look

// The filter list for the outline and shadow switches.
function effectFilter(outlineEnabled, shadowEnabled) {
  const filters = [];
  if (outlineEnabled) {
    filters.push(
      "drop-shadow(1.5px 0 0 white)",
      "drop-shadow(-1.5px 0 0 white)",
      "drop-shadow(0 1.5px 0 white)",
      "drop-shadow(0 -1.5px 0 white)"
    );
  }
  if (shadowEnabled) filters.push("drop-shadow(0 6px 10px rgba(0,0,0,0.55))");
  return filters.length === 0 ? "none" : filters.join(" ");
}

function applySettings(settings) {
  idleFrames = (settings.idleFrames || []).map(toAssetUrl);
  talkingFrames = (settings.talkingFrames || []).map(toAssetUrl);
  decodeFramesAhead(idleFrames.concat(talkingFrames));
  frameIntervalMs = settings.frameIntervalMs || DEFAULT_FRAME_INTERVAL_MS;
  startCycle(currentFrames());

  const look = settings.characterWindow || {};
  if (look.locked === true) {
    document.body.removeAttribute("data-drag-region");
  } else {
    document.body.setAttribute("data-drag-region", "");
  }

  setLook("--opacity", String(look.opacity));
  setLook("--flip", look.flipped ? "-1" : "1");
  setLook("--rotate", `${look.rotationDeg}deg`);
  setLook("--effect-filter", effectFilter(look.outlineEnabled, look.shadowEnabled));

  physicsIntensity = look.physicsIntensity ?? DEFAULT_PHYSICS_INTENSITY;
  physicsSetEnabled(Boolean(look.physicsEnabled));
}

// ---------------------------------------------------------------- physics

function physicsIntensityScale() {
  return physicsIntensity / 50;
}

function physicsImpulse(strength) {
  physicsVelY -= strength * physicsIntensityScale();
}

// One step of the spring and the breathing, without side effects: given the
// spring state before the tick and the tick's timestamp (ms), returns the
// spring state after it and the three values to draw.
function physicsStep(state, ts) {
  const lastTs = state.lastTs === null ? ts : state.lastTs;
  const dt = Math.min((ts - lastTs) / 1000, PHYSICS_MAX_STEP_S);

  // Mass 1, semi-implicit Euler: velocity first, position with the new velocity.
  const force = -PHYSICS_STIFFNESS * state.posY - PHYSICS_DAMPING * state.velY;
  const velY = state.velY + force * dt;
  const posY = state.posY + velY * dt;

  const speed = Math.abs(velY);
  let squashY = Math.max(PHYSICS_MIN_SQUASH, 1 - speed * PHYSICS_SQUASH_FACTOR);
  let squashX = Math.min(
    PHYSICS_MAX_STRETCH,
    1 + speed * PHYSICS_SQUASH_FACTOR * HORIZONTAL_STRETCH_SHARE
  );
  let bounceY = posY;

  if (!state.talking) {
    // Breathing follows the page clock, so its phase runs on from page load.
    const s = state.intensityScale;
    const b = Math.sin((ts / IDLE_BREATHE_PERIOD_MS) * 2 * Math.PI);
    bounceY += b * IDLE_BREATHE_AMPLITUDE_PX * s;
    const p = b * IDLE_BREATHE_SQUASH_AMPLITUDE * s;
    squashY = Math.max(PHYSICS_MIN_SQUASH, Math.min(PHYSICS_MAX_STRETCH, squashY + p));
    squashX = Math.max(
      PHYSICS_MIN_SQUASH,
      Math.min(PHYSICS_MAX_STRETCH, squashX - p * BREATHE_CROSS_SCALE_SHARE)
    );
  }

  return {
    posY,
    velY,
    lastTs: ts,
    bounceY: `${bounceY.toFixed(2)}px`,
    squashX: squashX.toFixed(3),
    squashY: squashY.toFixed(3),
  };
}

function physicsTick(ts) {
  if (!physicsEnabled) {
    physicsRafId = null;
    return;
  }
  const next = physicsStep(
    {
      posY: physicsPosY,
      velY: physicsVelY,
      lastTs: physicsLastTs,
      talking: currentlyTalking,
      intensityScale: physicsIntensityScale(),
    },
    ts
  );
  physicsPosY = next.posY;
  physicsVelY = next.velY;
  physicsLastTs = next.lastTs;
  setLook("--bounce-y", next.bounceY);
  setLook("--squash-x", next.squashX);
  setLook("--squash-y", next.squashY);
  physicsRafId = requestAnimationFrame(physicsTick);
}

// Level reports matter only while physics runs; without a listener the
// native side does not send them to this page at all.
let unlistenVolumeLevel = null;

function listenToVolumeLevel(listening) {
  if (listening && unlistenVolumeLevel === null) {
    const pending = window.glimmerkite.listen("volume-level", (event) => onVolumeLevel(event.payload));
    unlistenVolumeLevel = () => pending.then((unlisten) => unlisten());
  } else if (!listening && unlistenVolumeLevel !== null) {
    unlistenVolumeLevel();
    unlistenVolumeLevel = null;
  }
}

function physicsSetEnabled(enabled) {
  const wasEnabled = physicsEnabled;
  physicsEnabled = enabled;
  listenToVolumeLevel(enabled);
  if (!wasEnabled && enabled) {
    physicsLastTs = null;
    if (physicsRafId === null) physicsRafId = requestAnimationFrame(physicsTick);
  } else if (wasEnabled && !enabled) {
    if (physicsRafId !== null) {
      cancelAnimationFrame(physicsRafId);
      physicsRafId = null;
    }
    // Back to rest at once, never frozen mid-bounce.
    physicsPosY = 0;
    physicsVelY = 0;
    setLook("--bounce-y", "0px");
    setLook("--squash-x", "1");
    setLook("--squash-y", "1");
  }
}

// ---------------------------------------------------------------- events

function onStateChanged(payload) {
  const talking = payload.state === "talking";
  if (talking === currentlyTalking) return;
  currentlyTalking = talking;
  startCycle(currentFrames());
  // A pop upward when speech starts; the spring settles on its own after.
  if (talking && physicsEnabled) physicsImpulse(TALK_START_IMPULSE);
}

function onVolumeLevel(payload) {
  if (!currentlyTalking || !physicsEnabled) return;
  physicsImpulse((payload.level / 100) * LOUDNESS_IMPULSE_SCALE);
}

function init() {
  // Until this answers, the page keeps its initial look; the native side
  // broadcasts the settings again at the end of its start-up and on launch.
  window.glimmerkite
    .invoke("get_settings")
    .then(applySettings)
    .catch(() => {});
}

window.glimmerkite.listen("settings-updated", (event) => applySettings(event.payload));
window.glimmerkite.listen("state-changed", (event) => onStateChanged(event.payload));
init();
