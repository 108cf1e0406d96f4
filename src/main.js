// Glimmerkite control panel.
//
// The page keeps no settings of its own: every control shows what the native
// side last broadcast ("settings-updated", "profiles-updated"), and every user
// action is sent as a command. Only stream mode, the onion-skin switch, the
// emote reposition switch, the command palette and the level meter live in the
// page alone.
//
// Safety rule for this file: text that comes from settings or commands (profile
// names, emote names, paths, error texts) is only ever inserted as text
// (textContent, option text, input value), never as markup.
"use strict";

// ---------------------------------------------------------------------------
// Page-wide helpers
// ---------------------------------------------------------------------------

function toCamelCase(id) {
  return id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase());
}

// Every element with an id, keyed by the camelCase form of its id.
const el = {};
document.querySelectorAll("[id]").forEach((node) => {
  el[toCamelCase(node.id)] = node;
});

// The last settings payload applied; null until the first.
let currentSettings = null;

function invoke(command, args) {
  try {
    return Promise.resolve(window.glimmerkite.invoke(command, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

function listen(eventName, handler) {
  try {
    return Promise.resolve(window.glimmerkite.listen(eventName, handler));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Commands reject with a plain text; anything else is shown by its message.
function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

function ignore() {}

function showError(err) {
  setStatus("error", errorText(err));
}

function convertPath(path) {
  return window.glimmerkite.convertFileSrc(path);
}

function setStatus(mode, text) {
  el.status.className = "status status--" + mode;
  el.statusText.textContent = text;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Calls a command up to `attempts` times while the native side has not yet
// registered its state; any other rejection is passed on unchanged.
async function invokeWithRetry(command, args, attempts = 10, delayMs = 100) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await invoke(command, args);
    } catch (err) {
      const retryable = typeof err === "string" && err.includes("state not managed");
      if (!retryable || attempt >= attempts) throw err;
    }
    await delay(delayMs);
  }
}

function numberOr(value, fallback) {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// ---------------------------------------------------------------------------
// Rendering the broadcasts
// ---------------------------------------------------------------------------

function applySettingsToUI(settings) {
  currentSettings = settings;
  const win = settings.characterWindow || {};

  renderFrameThumbs(
    el.idleFramesList,
    settings.idleFrames || [],
    (index) => invoke("remove_idle_frame", { index }).catch(ignore),
    (index, path) => openEditor(path, { kind: "idle", replaceIndex: index })
  );
  renderFrameThumbs(
    el.talkingFramesList,
    settings.talkingFrames || [],
    (index) => invoke("remove_talking_frame", { index }).catch(ignore),
    (index, path) => openEditor(path, { kind: "talking", replaceIndex: index })
  );

  el.frameIntervalSlider.value = String(settings.frameIntervalMs);
  el.frameIntervalValue.textContent = settings.frameIntervalMs + "ms";

  el.sensitivitySlider.value = String(settings.sensitivityThreshold);
  el.sensitivityValue.textContent = String(settings.sensitivityThreshold);
  setVuThresholdFrom(settings.sensitivityThreshold);

  el.alwaysOnTop.checked = !!win.alwaysOnTop;

  el.noiseGateSlider.value = String(settings.noiseGateThreshold);
  el.noiseGateValue.textContent = String(settings.noiseGateThreshold);

  el.holdTimeSlider.value = String(settings.mouthHoldTimeMs);
  el.holdTimeValue.textContent = settings.mouthHoldTimeMs + "ms";

  el.agcEnabled.checked = settings.agcEnabled === true;

  const opacityPct = Math.round(numberOr(win.opacity, 1) * 100);
  el.opacitySlider.value = String(opacityPct);
  el.opacityValue.textContent = opacityPct + "%";

  const rotation = numberOr(win.rotationDeg, 0);
  el.rotationSlider.value = String(rotation);
  el.rotationValue.textContent = Math.round(rotation) + "°";

  el.lockPosition.checked = !!win.locked;
  el.clickThrough.checked = !!win.clickThrough;
  el.flipHorizontal.checked = !!win.flipped;
  el.shadowEnabled.checked = !!win.shadowEnabled;
  el.outlineEnabled.checked = !!win.outlineEnabled;
  el.physicsEnabled.checked = !!win.physicsEnabled;

  const intensity = Math.round(numberOr(win.physicsIntensity, 50));
  el.physicsIntensitySlider.value = String(intensity);
  el.physicsIntensityValue.textContent = intensity + "%";

  const micId = settings.microphoneDeviceId;
  if (typeof micId === "string" && micId !== "") {
    el.micSelect.value = micId;
  }

  renderEmotes(settings.emotes || []);
}

function applyProfilesToUI(payload) {
  const names = (payload && payload.profiles) || [];
  el.profileSelect.replaceChildren();
  for (const name of names) {
    el.profileSelect.add(new Option(name, name));
  }
  el.profileSelect.value = payload ? payload.activeProfile : "";
  const onlyOne = names.length <= 1;
  el.btnDeleteProfile.disabled = onlyOne;
  el.btnDeleteProfile.style.opacity = onlyOne ? "0.4" : "1";
}

// Fills the microphone select; resolves to the number of microphones found.
async function loadMicrophones() {
  const reply = await invoke("list_microphones");
  const mics = Array.isArray(reply) ? reply : [];
  el.micSelect.replaceChildren();
  if (mics.length === 0) {
    el.micSelect.add(new Option("No microphone detected.", ""));
    setStatus("error", "No microphone detected.");
    return 0;
  }
  for (const mic of mics) {
    el.micSelect.add(new Option(mic.name, mic.id));
  }
  const micId = currentSettings && currentSettings.microphoneDeviceId;
  if (typeof micId === "string" && micId !== "") {
    el.micSelect.value = micId;
  }
  return mics.length;
}

// ---------------------------------------------------------------------------
// Launch rule
// ---------------------------------------------------------------------------

function launchBlocker() {
  const idle = (currentSettings && currentSettings.idleFrames) || [];
  const talking = (currentSettings && currentSettings.talkingFrames) || [];
  if (idle.length < 1) return "Please add at least one idle frame.";
  if (talking.length < 1) return "Please add at least one talking frame.";
  if (el.micSelect.value === "") return "No microphone detected.";
  return null;
}

function canLaunch() {
  return currentSettings !== null && launchBlocker() === null;
}

function refreshLaunchButtonState() {
  const allowed = canLaunch();
  el.btnLaunch.disabled = !allowed;
  el.btnLaunch.style.opacity = allowed ? "1" : "0.5";
}

// ---------------------------------------------------------------------------
// Settings controls
// ---------------------------------------------------------------------------

// Sliders: [element, command, value label, label suffix, value transform].
const SLIDER_BINDINGS = [
  ["frameIntervalSlider", "set_frame_interval", "frameIntervalValue", "ms", (v) => v],
  ["noiseGateSlider", "set_noise_gate", "noiseGateValue", "", (v) => v],
  ["holdTimeSlider", "set_hold_time", "holdTimeValue", "ms", (v) => v],
  ["opacitySlider", "set_character_opacity", "opacityValue", "%", (v) => v / 100],
  ["rotationSlider", "set_rotation", "rotationValue", "°", (v) => v],
  ["physicsIntensitySlider", "set_physics_intensity", "physicsIntensityValue", "%", (v) => v],
];

// Checkboxes: [element, command, whether a rejection is shown].
const SWITCH_BINDINGS = [
  ["alwaysOnTop", "set_always_on_top", false],
  ["agcEnabled", "set_agc_enabled", false],
  ["lockPosition", "set_locked", true],
  ["clickThrough", "set_click_through", true],
  ["flipHorizontal", "set_flipped", false],
  ["shadowEnabled", "set_shadow_enabled", false],
  ["outlineEnabled", "set_outline_enabled", false],
  ["physicsEnabled", "set_physics_enabled", false],
];

function bindSettingsControls() {
  for (const [sliderKey, command, labelKey, suffix, transform] of SLIDER_BINDINGS) {
    const slider = el[sliderKey];
    slider.addEventListener("input", () => {
      el[labelKey].textContent = slider.value + suffix;
      invoke(command, { value: transform(Number(slider.value)) }).catch(ignore);
    });
  }

  el.sensitivitySlider.addEventListener("input", () => {
    const value = Number(el.sensitivitySlider.value);
    el.sensitivityValue.textContent = el.sensitivitySlider.value;
    setVuThresholdFrom(value);
    invoke("set_sensitivity", { value }).catch(ignore);
  });

  for (const [key, command, showRejection] of SWITCH_BINDINGS) {
    const box = el[key];
    box.addEventListener("change", () => {
      const sent = invoke(command, { value: box.checked });
      sent.catch(showRejection ? showError : ignore);
    });
  }

  el.micSelect.addEventListener("change", () => {
    const id = el.micSelect.value;
    if (id === "") return;
    invoke("set_microphone", { id }).then(refreshLaunchButtonState, ignore);
  });

  el.profileSelect.addEventListener("change", () => {
    invoke("switch_profile", { name: el.profileSelect.value }).catch(ignore);
  });

  el.btnNewProfile.addEventListener("click", () => {
    const answer = window.prompt("New profile name:", "");
    if (answer === null || answer === undefined) return;
    const name = String(answer).trim();
    if (name === "") return;
    invoke("create_profile", { name }).catch(ignore);
  });

  el.btnDeleteProfile.addEventListener("click", () => {
    if (el.profileSelect.selectedIndex < 0) return;
    const name = el.profileSelect.value;
    const yes = window.confirm('Delete profile "' + name + "\"? This can't be undone.");
    if (!yes) return;
    invoke("delete_profile", { name }).catch(ignore);
  });

  el.btnLaunch.addEventListener("click", () => {
    const blocker = launchBlocker();
    if (blocker !== null) {
      setStatus("error", blocker);
      return;
    }
    invoke("launch_character").catch(showError);
  });

  el.btnHide.addEventListener("click", () => {
    invoke("hide_character").catch(ignore);
  });
}

// ---------------------------------------------------------------------------
// Level meter, waveform and auto-calibration
// ---------------------------------------------------------------------------

const VU_TILE_COUNT = 24;
const VU_ATTACK = 0.55;
const VU_RELEASE = 0.12;
const PEAK_DECAY_PER_TICK = 0.6;
const WAVEFORM_HISTORY = 120;

let vuThresholdIndex = Math.round((35 / 100) * 23);
let displayLevel = 0;
let peakLevel = 0;
let waveformHistory = new Array(WAVEFORM_HISTORY).fill(0);
let calibrationCollector = null;
let vuTiles = [];

// What the meter, the peak marker and the waveform show now. A report that
// would leave all of them as they are touches nothing, so it costs no style
// work and no new frame: at 20 reports a second of silence the page stays
// still.
let vuLitCount = 0;
let peakMarkerLeft = null; // the left edge last written, as text
let waveformDrawn = null; // { levels, accent, w, h } of the picture on the canvas
let accentColor = null; // --accent of the root, read again after the root changes

// Whether the waveform and the meter can be seen: inside the viewport of a
// page that is shown. Out of sight, reports still update the page's state,
// the tiles' classes and the marker's edge, but the canvas is not drawn and
// the meter is not rendered at all (class `is-out-of-sight`: no glides, no
// frames). Both are brought up to date the moment they come into sight,
// before the frame that shows them (see updateMeterSight).
let waveformInSight = true;
let meterInSight = true;

function buildVuMeter() {
  el.vuMeter.replaceChildren();
  vuTiles = [];
  vuLitCount = 0;
  for (let i = 0; i < VU_TILE_COUNT; i++) {
    const tile = document.createElement("div");
    tile.className = "vu-tile";
    let band = "high";
    if (i < VU_TILE_COUNT * 0.5) band = "low";
    else if (i < VU_TILE_COUNT * 0.8) band = "mid";
    tile.dataset.band = band;
    const fill = document.createElement("div");
    fill.className = "vu-tile__fill";
    tile.appendChild(fill);
    el.vuMeter.appendChild(tile);
    vuTiles.push(tile);
  }
  updateVuThresholdMarker();
}

function updateVuThresholdMarker() {
  vuTiles.forEach((tile, i) => tile.classList.toggle("is-threshold", i === vuThresholdIndex));
}

function setVuThresholdFrom(threshold) {
  vuThresholdIndex = Math.round((threshold / 100) * 23);
  updateVuThresholdMarker();
}

function setVuLevel(level) {
  const lit = Math.round((level / 100) * VU_TILE_COUNT);
  if (lit === vuLitCount) return;
  // Only the tiles between the old and the new count change.
  const from = Math.max(0, Math.min(lit, vuLitCount));
  const to = Math.min(vuTiles.length, Math.max(lit, vuLitCount));
  for (let i = from; i < to; i++) {
    vuTiles[i].classList.toggle("is-lit", i < lit);
    glideTile(vuTiles[i], i < lit);
  }
  vuLitCount = lit;
}

// Below this (a few millionths of a pixel on any meter) the marker sits at
// the left edge whatever the value. The display level sinks towards 0 for
// minutes after the voice stops without reaching it, so the peak would else
// flip between 0 and a vanishing value on every report, redrawing nothing.
const PEAK_AT_LEFT_EDGE = 1e-6;
let peakMarkerValue = 0;

function setPeakMarker(level) {
  const left = level + "%";
  if (left === peakMarkerLeft) return;
  if (peakMarkerLeft !== null && Math.abs(level) < PEAK_AT_LEFT_EDGE && Math.abs(peakMarkerValue) < PEAK_AT_LEFT_EDGE) {
    return;
  }
  const shownBefore = peakGlide ? glideValue(peakGlide, performance.now()) : peakMarkerValue;
  peakMarkerLeft = left;
  peakMarkerValue = level;
  el.vuPeakMarker.style.left = left;
  glidePeak(shownBefore, level);
}

// ---- Glides ----
//
// Tiles fill and empty in 40 ms and the peak marker glides for 60 ms. Drawn
// as style transitions, re-started by 20 reports a second, they would keep
// the page drawing at the display rate for as long as the user talks. So
// the page draws them itself, in a few timed frames: the report's own frame,
// one 40 ms later, where the tiles' glides end, and one at 60 ms, where the
// marker's ends, unless the next report came first. Each frame shows the
// glides as they stand halfway to the next planned frame (the last one, at
// their end). The tiles' classes and the marker's left edge hold the end
// state from the report on; a glide only draws the way there, as an inline
// height on a fill or a left margin on the marker, cleared when it ends.
const TILE_GLIDE_MS = 40;
const PEAK_GLIDE_MS = 60;
const GLIDE_FRAMES_MS = [0, TILE_GLIDE_MS, PEAK_GLIDE_MS];
// The peak falls by 0.6 a report; a move that small would glide by a pixel
// or two, so it is drawn at once.
const PEAK_GLIDE_MIN_LEVEL = 1;

const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
const tileGlides = new Map(); // fill element -> glide, values in % of the tile's height
let peakGlide = null; // values in level points
let glideReportMs = 0;
let glideTimer = null;
let glidesStarted = false; // by the report being handled

// A glide: a straight line from `from` to `to` over `durationMs`, starting
// at `startMs`, drawn by `draw` (null: the glide is over).
function glideValue(glide, atMs) {
  const done = Math.min(1, Math.max(0, (atMs - glide.startMs) / glide.durationMs));
  return glide.from + (glide.to - glide.from) * done;
}

function glideTile(tile, lit) {
  const fill = tile.firstElementChild;
  const now = performance.now();
  const running = tileGlides.get(fill);
  const from = running ? glideValue(running, now) : lit ? 0 : 100;
  const to = lit ? 100 : 0;
  if (!meterInSight || reducedMotion.matches || from === to) {
    if (running) endGlide(fill, running);
    return;
  }
  tileGlides.set(fill, {
    from,
    to,
    startMs: now,
    durationMs: TILE_GLIDE_MS,
    draw: (value) => {
      fill.style.height = value === null ? "" : value + "%";
    },
  });
  glidesStarted = true;
}

function glidePeak(from, to) {
  if (!meterInSight || Math.abs(to - from) < PEAK_GLIDE_MIN_LEVEL) {
    if (peakGlide) endGlide(null, peakGlide);
    return;
  }
  // The left edge is already at `to`; the margin, in % of the meter's width
  // like the edge, holds the marker back on its way there.
  peakGlide = {
    from,
    to,
    startMs: performance.now(),
    durationMs: PEAK_GLIDE_MS,
    draw: (value) => {
      el.vuPeakMarker.style.marginLeft = value === null ? "" : value - to + "%";
    },
  };
  glidesStarted = true;
}

function endGlide(fill, glide) {
  glide.draw(null);
  if (fill) tileGlides.delete(fill);
  else peakGlide = null;
}

// Draws the report's own frame of the glides it started, and plans the
// timed ones.
function drawReportGlides() {
  if (!glidesStarted) return;
  glidesStarted = false;
  clearTimeout(glideTimer);
  glideTimer = null;
  glideReportMs = performance.now();
  drawGlideFrame(0);
}

function drawGlideFrame(index) {
  glideTimer = null;
  const now = performance.now();
  const last = index + 1 >= GLIDE_FRAMES_MS.length;
  const nextMs = last ? Infinity : glideReportMs + GLIDE_FRAMES_MS[index + 1];
  const atMs = last ? Infinity : now + Math.max(0, nextMs - now) / 2;
  for (const [fill, glide] of tileGlides) {
    if (atMs >= glide.startMs + glide.durationMs) endGlide(fill, glide);
    else glide.draw(glideValue(glide, atMs));
  }
  if (peakGlide) {
    if (atMs >= peakGlide.startMs + peakGlide.durationMs) endGlide(null, peakGlide);
    else peakGlide.draw(glideValue(peakGlide, atMs));
  }
  if (last || (tileGlides.size === 0 && peakGlide === null)) return;
  glideTimer = setTimeout(() => drawGlideFrame(index + 1), Math.max(0, nextMs - now));
}

// Ends every glide at once: the meter shows its end state.
function stopGlides() {
  clearTimeout(glideTimer);
  glideTimer = null;
  glidesStarted = false;
  for (const [fill, glide] of tileGlides) endGlide(fill, glide);
  if (peakGlide) endGlide(null, peakGlide);
}

// The fill colour of the waveform: --accent of the root element, or the
// default coral when it is empty. Read once, and again only after the root's
// own style or classes change.
function waveformAccent() {
  if (accentColor === null) {
    accentColor =
      getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || "#ff7a59";
  }
  return accentColor;
}

new MutationObserver(() => {
  accentColor = null;
}).observe(document.documentElement, { attributes: true, attributeFilter: ["style", "class"] });

function pushWaveformSample(level) {
  waveformHistory.push(level);
  if (waveformHistory.length > WAVEFORM_HISTORY) waveformHistory.shift();
  if (waveformInSight && waveformPictureChanged()) drawWaveform();
}

// Whether drawing now would give other pixels than the canvas holds: never
// drawn yet, other levels in the history, another colour or another size.
function waveformPictureChanged() {
  const drawn = waveformDrawn;
  const canvas = el.waveformCanvas;
  if (drawn === null || drawn.accent !== waveformAccent()) return true;
  if (drawn.w !== canvas.width || drawn.h !== canvas.height) return true;
  if (drawn.levels.length !== waveformHistory.length) return true;
  for (let i = 0; i < waveformHistory.length; i++) {
    if (!Object.is(drawn.levels[i], waveformHistory[i])) return true;
  }
  return false;
}

function drawWaveform() {
  const canvas = el.waveformCanvas;
  const ctx = canvas.getContext("2d");
  const w = canvas.width;
  const h = canvas.height;
  const mid = h / 2;
  ctx.clearRect(0, 0, w, h);

  const step = w / (WAVEFORM_HISTORY - 1);
  const accent = waveformAccent();
  const amplitude = (level) => (level / 100) * (mid - 4);

  ctx.beginPath();
  waveformHistory.forEach((level, i) => {
    const y = mid - amplitude(level);
    if (i === 0) ctx.moveTo(i * step, y);
    else ctx.lineTo(i * step, y);
  });
  for (let i = waveformHistory.length - 1; i >= 0; i--) {
    ctx.lineTo(i * step, mid + amplitude(waveformHistory[i]));
  }
  ctx.closePath();
  ctx.globalAlpha = 0.75;
  ctx.fillStyle = accent;
  ctx.fill();

  ctx.globalAlpha = 1;
  ctx.strokeStyle = "rgba(255,255,255,0.15)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, mid);
  ctx.lineTo(w, mid);
  ctx.stroke();

  waveformDrawn = { levels: waveformHistory.slice(), accent, w, h };
}

function handleVolumeLevel(event) {
  const raw = event && event.payload ? event.payload.level : null;
  const level = numberOr(raw, 0);

  if (calibrationCollector !== null) calibrationCollector.push(level);

  const factor = level > displayLevel ? VU_ATTACK : VU_RELEASE;
  displayLevel = displayLevel + (level - displayLevel) * factor;
  setVuLevel(displayLevel);

  if (displayLevel > peakLevel) peakLevel = displayLevel;
  else peakLevel = Math.max(0, peakLevel - PEAK_DECAY_PER_TICK);
  setPeakMarker(peakLevel);
  drawReportGlides();

  pushWaveformSample(level);
}

// ---- Sight ----
//
// Scrolling, resizing, a change of the page's visibility and a change of the
// layout (sections shown or hidden, lists growing) are all heard before the
// frame they lead to is painted, so whatever comes into sight is up to date
// in that very frame. The intersection observer, which reports only after a
// frame, covers anything else.
function inSight(element) {
  if (document.visibilityState !== "visible") return false;
  const r = element.getBoundingClientRect();
  return (
    r.width > 0 &&
    r.height > 0 &&
    r.bottom > 0 &&
    r.right > 0 &&
    r.top < window.innerHeight &&
    r.left < window.innerWidth
  );
}

function updateMeterSight() {
  const waveform = inSight(el.waveformCanvas);
  if (waveform !== waveformInSight) {
    waveformInSight = waveform;
    if (waveform && waveformPictureChanged()) drawWaveform();
  }
  const meter = inSight(el.vuMeterWrap);
  if (meter !== meterInSight) {
    meterInSight = meter;
    if (!meter) stopGlides();
    el.vuMeterWrap.classList.toggle("is-out-of-sight", !meter);
  }
}

function watchMeterSight() {
  const observer = new IntersectionObserver(updateMeterSight);
  observer.observe(el.waveformCanvas);
  observer.observe(el.vuMeterWrap);
  const layout = new ResizeObserver(updateMeterSight);
  layout.observe(document.querySelector(".panel"));
  layout.observe(el.waveformCanvas);
  layout.observe(el.vuMeterWrap);
  window.addEventListener("scroll", updateMeterSight, { passive: true });
  window.addEventListener("resize", updateMeterSight);
  document.addEventListener("visibilitychange", updateMeterSight);
  updateMeterSight();
}

function collectRawSamples(durationMs) {
  return new Promise((resolve) => {
    const samples = [];
    calibrationCollector = samples;
    setTimeout(() => {
      calibrationCollector = null;
      resolve(samples);
    }, durationMs);
  });
}

function percentile(samples, p) {
  if (samples.length === 0) return 0;
  const sorted = samples.slice().sort((a, b) => a - b);
  const index = Math.min(sorted.length - 1, Math.floor(p * sorted.length));
  return sorted[index];
}

// The threshold that sits a third of the way from the room noise to the
// speaking level, kept at least 3 points clear of the noise.
function calibrationThreshold(noise, speech) {
  let t = noise + (speech - noise) * 0.35;
  t = Math.max(noise + 3, Math.min(speech - 3, t));
  return Math.round(Math.max(1, Math.min(99, t)));
}

async function runCalibration() {
  el.btnCalibrate.disabled = true;
  el.btnCalibrate.textContent = "Calibrating…";
  try {
    setStatus("idle", "Calibrating — stay quiet for a moment…");
    const noiseSamples = await collectRawSamples(1500);
    setStatus("idle", "Now talk normally, like you would while streaming…");
    const speechSamples = await collectRawSamples(2500);
    if (noiseSamples.length < 5 || speechSamples.length < 5) {
      setStatus("error", "No mic signal detected — check your microphone and try again.");
      return;
    }
    const noise = percentile(noiseSamples, 0.9);
    const speech = percentile(speechSamples, 0.6);
    const threshold = calibrationThreshold(noise, speech);
    try {
      await invoke("set_sensitivity", { value: threshold });
    } catch (err) {
      setStatus("error", "Calibration failed — try again.");
      return;
    }
    setStatus("listening", "● Calibrated — threshold set to " + threshold);
  } finally {
    el.btnCalibrate.disabled = false;
    el.btnCalibrate.textContent = "Auto-calibrate";
  }
}

// ---------------------------------------------------------------------------
// Frame lists, crop editor, onion skin and drag-and-drop
// ---------------------------------------------------------------------------

const EDITOR_SIZE = 512;
const EDITOR_CENTER = EDITOR_SIZE / 2;
const ONION_LAYERS = [
  { alpha: 0.35, blurPx: 2 },
  { alpha: 0.18, blurPx: 4 },
];
const WHEEL_ZOOM_FACTOR = 1.08;

let editorImage = null;
let editorOffsetX = 0;
let editorOffsetY = 0;
let editorScale = 1;
let editorBaseScale = 1;
let editorTarget = null;
let editorDragging = false;
let editorLastX = 0;
let editorLastY = 0;
let editorOnionPaths = [];
let onionSkinEnabled = true;
let editorSaving = false;
// Bumped whenever the onion canvas is cleared or redrawn, so that a reference
// image that finishes loading late is not painted over newer content.
let onionGeneration = 0;

function cssUrl(url) {
  return 'url("' + String(url).replace(/[\\"]/g, "\\$&").replace(/[\n\r\f]/g, " ") + '")';
}

function renderFrameThumbs(container, paths, onRemove, onEdit) {
  container.replaceChildren();
  paths.forEach((path, index) => {
    const thumb = document.createElement("div");
    thumb.className = "frame-thumb";
    thumb.title = "Click to re-crop";
    thumb.tabIndex = 0;
    thumb.setAttribute("role", "button");
    try {
      thumb.style.backgroundImage = cssUrl(convertPath(path));
    } catch (err) {
      // Without a bridge the thumbnail stays blank but still works.
    }
    thumb.addEventListener("click", () => onEdit(index, path));
    thumb.addEventListener("keydown", (e) => {
      if (e.target === thumb && (e.key === "Enter" || e.key === " ")) {
        e.preventDefault();
        onEdit(index, path);
      }
    });

    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "frame-thumb__remove";
    remove.textContent = "×";
    remove.title = "Remove";
    remove.setAttribute("aria-label", "Remove");
    remove.addEventListener("click", (e) => {
      e.stopPropagation();
      onRemove(index);
    });
    remove.addEventListener("keydown", (e) => e.stopPropagation());

    thumb.appendChild(remove);
    container.appendChild(thumb);
  });
}

function pickImageInto(target) {
  return invoke("pick_image_file")
    .then((path) => openEditor(path, target))
    .catch(showError);
}

async function openEditor(path, target) {
  const wasOpen = !el.editorOverlay.classList.contains("hidden");
  const previousTarget = editorTarget;
  const previousOnion = editorOnionPaths;

  editorTarget = target;
  editorOnionPaths = getOnionSkinFrames(target);
  applyOnionSkinVisibility();

  let dataUrl;
  try {
    dataUrl = await invoke("read_image_as_data_url", { path });
  } catch (err) {
    showError(err);
    if (wasOpen) {
      // Keep the open editor consistent with the image it still shows.
      editorTarget = previousTarget;
      editorOnionPaths = previousOnion;
      applyOnionSkinVisibility();
    }
    return;
  }

  const image = new Image();
  editorImage = image;
  image.onload = () => {
    if (editorImage === image) fitEditorImage();
  };
  image.src = dataUrl;
  el.editorOverlay.classList.remove("hidden");
  drawEditorGrid();
}

function closeEditor() {
  el.editorOverlay.classList.add("hidden");
  editorImage = null;
  editorTarget = null;
  editorDragging = false;
  editorOnionPaths = [];
  clearOnionCanvas();
  el.editorBaseCanvas.getContext("2d").clearRect(0, 0, EDITOR_SIZE, EDITOR_SIZE);
  el.editorBaseCanvas.style.opacity = "1";
}

function editorImageReady() {
  return editorImage !== null && editorImage.complete && editorImage.naturalWidth > 0;
}

function fitEditorImage() {
  if (!editorImageReady()) return;
  const w = editorImage.naturalWidth;
  const h = editorImage.naturalHeight;
  editorBaseScale = Math.max(EDITOR_SIZE / w, EDITOR_SIZE / h);
  editorScale = editorBaseScale;
  editorOffsetX = (EDITOR_SIZE - w * editorScale) / 2;
  editorOffsetY = (EDITOR_SIZE - h * editorScale) / 2;
  el.editorZoomSlider.value = "100";
  redrawEditorBase();
}

function redrawEditorBase() {
  const ctx = el.editorBaseCanvas.getContext("2d");
  ctx.clearRect(0, 0, EDITOR_SIZE, EDITOR_SIZE);
  if (!editorImageReady()) return;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(
    editorImage,
    editorOffsetX,
    editorOffsetY,
    editorImage.naturalWidth * editorScale,
    editorImage.naturalHeight * editorScale
  );
}

function drawEditorGrid() {
  const ctx = el.editorGridCanvas.getContext("2d");
  ctx.clearRect(0, 0, EDITOR_SIZE, EDITOR_SIZE);
  ctx.fillStyle = "rgba(255,255,255,0.3)";
  for (const at of [128, 256, 384]) {
    ctx.fillRect(at, 0, 1, EDITOR_SIZE);
    ctx.fillRect(0, at, EDITOR_SIZE, 1);
  }
  ctx.fillStyle = "rgba(255,122,89,0.55)";
  ctx.fillRect(EDITOR_CENTER, 0, 1, EDITOR_SIZE);
  ctx.fillRect(0, EDITOR_CENTER, EDITOR_SIZE, 1);
}

function applyZoomPercent(pct) {
  const oldScale = editorScale;
  const imgCx = (EDITOR_CENTER - editorOffsetX) / oldScale;
  const imgCy = (EDITOR_CENTER - editorOffsetY) / oldScale;
  editorScale = (editorBaseScale * pct) / 100;
  editorOffsetX = EDITOR_CENTER - imgCx * editorScale;
  editorOffsetY = EDITOR_CENTER - imgCy * editorScale;
  redrawEditorBase();
}

function hasReplaceIndex(target) {
  return typeof target.replaceIndex === "number";
}

function getOnionSkinFrames(target) {
  const settings = currentSettings || {};
  const references = [];
  if (target.kind === "emote") {
    const emote = (settings.emotes || []).find((e) => e.id === target.id);
    const list = (emote && emote.framePaths) || [];
    const cutOff = hasReplaceIndex(target) ? target.replaceIndex : list.length;
    for (const i of [cutOff - 1, cutOff - 2]) {
      if (i >= 0 && i < list.length) references.push(list[i]);
    }
    return references;
  }
  const idle = settings.idleFrames || [];
  const talking = settings.talkingFrames || [];
  const same = target.kind === "talking" ? talking : idle;
  const other = target.kind === "talking" ? idle : talking;
  if (other.length > 0) references.push(other[other.length - 1]);
  const cutOff = hasReplaceIndex(target) ? target.replaceIndex : same.length;
  const previous = cutOff - 1;
  if (previous >= 0 && previous < same.length && same[previous] !== references[0]) {
    references.push(same[previous]);
  }
  return references;
}

function clearOnionCanvas() {
  onionGeneration++;
  el.editorOnionCanvas.getContext("2d").clearRect(0, 0, EDITOR_SIZE, EDITOR_SIZE);
}

function loadReference(path) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    try {
      image.src = convertPath(path);
    } catch (err) {
      resolve(null);
    }
  });
}

function drawOnionSkin(paths) {
  clearOnionCanvas();
  const generation = onionGeneration;
  const layers = paths.slice(0, ONION_LAYERS.length);
  return Promise.all(layers.map(loadReference)).then((images) => {
    if (generation !== onionGeneration) return;
    const ctx = el.editorOnionCanvas.getContext("2d");
    // Farthest first, so that the nearest reference lies on top.
    for (let i = images.length - 1; i >= 0; i--) {
      if (!images[i]) continue;
      ctx.save();
      ctx.globalAlpha = ONION_LAYERS[i].alpha;
      ctx.filter = "blur(" + ONION_LAYERS[i].blurPx + "px)";
      ctx.drawImage(images[i], 0, 0, EDITOR_SIZE, EDITOR_SIZE);
      ctx.restore();
    }
  });
}

function applyOnionSkinVisibility() {
  if (onionSkinEnabled && editorOnionPaths.length > 0) {
    drawOnionSkin(editorOnionPaths);
    el.editorBaseCanvas.style.opacity = "0.85";
  } else {
    clearOnionCanvas();
    el.editorBaseCanvas.style.opacity = "1";
  }
}

function dispatchEditorTarget(path, target = editorTarget) {
  if (target.kind === "emote") {
    return hasReplaceIndex(target)
      ? invoke("replace_emote_frame", { id: target.id, index: target.replaceIndex, path })
      : invoke("append_emote_frame", { id: target.id, path });
  }
  const kind = target.kind === "talking" ? "talking" : "idle";
  return hasReplaceIndex(target)
    ? invoke("replace_" + kind + "_frame", { index: target.replaceIndex, path })
    : invoke("append_" + kind + "_frame", { path });
}

async function confirmEditor() {
  // One confirmation saves one frame: further clicks wait for this one.
  if (editorSaving || editorTarget === null) return;
  const target = editorTarget;
  editorSaving = true;
  el.editorBtnConfirm.disabled = true;
  try {
    const dataUrl = el.editorBaseCanvas.toDataURL("image/png");
    const base64Png = dataUrl.slice(dataUrl.indexOf(",") + 1);
    const path = await invoke("save_processed_frame", { base64Png });
    await dispatchEditorTarget(path, target);
    if (editorTarget === target) closeEditor();
  } catch (err) {
    showError(err);
  } finally {
    editorSaving = false;
    el.editorBtnConfirm.disabled = false;
  }
}

function isPointInRect(x, y, rect) {
  if (!rect || rect.width <= 0 || rect.height <= 0) return false; // not displayed
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

async function handleDroppedPaths(paths, clientX, clientY) {
  const pngs = (paths || []).filter(
    (p) => typeof p === "string" && p.toLowerCase().endsWith(".png")
  );
  if (pngs.length === 0) {
    setStatus("error", "Only PNG files are supported.");
    return;
  }
  const path = pngs[0];
  const talkingBox = el.talkingFramesList.closest(".frame-group").getBoundingClientRect();
  const idleBox = el.idleFramesList.closest(".frame-group").getBoundingClientRect();
  let kind;
  if (isPointInRect(clientX, clientY, talkingBox)) kind = "talking";
  else if (isPointInRect(clientX, clientY, idleBox)) kind = "idle";
  else {
    const idleCount = ((currentSettings && currentSettings.idleFrames) || []).length;
    const talkingCount = ((currentSettings && currentSettings.talkingFrames) || []).length;
    kind = idleCount <= talkingCount ? "idle" : "talking";
  }
  let validated;
  try {
    validated = await invoke("validate_image_path", { path });
  } catch (err) {
    showError(err);
    return;
  }
  await openEditor(validated, { kind });
}

function handleDragDropEvent(event) {
  const payload = (event && event.payload) || {};
  if (payload.type === "over") {
    document.body.classList.add("drag-over");
    return;
  }
  document.body.classList.remove("drag-over");
  if (payload.type !== "drop") return;
  const ratio = window.devicePixelRatio || 1;
  const position = payload.position || { x: 0, y: 0 };
  handleDroppedPaths(payload.paths, position.x / ratio, position.y / ratio);
}

function setupDragDrop() {
  try {
    Promise.resolve(window.glimmerkite.onDragDropEvent(handleDragDropEvent)).catch((err) => {
      console.error("Drag-and-drop setup failed:", err);
    });
  } catch (err) {
    console.error("Drag-and-drop setup failed:", err);
  }
}

function bindEditor() {
  el.btnAddIdleFrame.addEventListener("click", () => pickImageInto({ kind: "idle" }));
  el.btnAddTalkingFrame.addEventListener("click", () => pickImageInto({ kind: "talking" }));

  el.editorZoomSlider.addEventListener("input", () => {
    applyZoomPercent(Number(el.editorZoomSlider.value));
  });

  el.editorCanvasWrap.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const factor = e.deltaY < 0 ? WHEEL_ZOOM_FACTOR : 1 / WHEEL_ZOOM_FACTOR;
      const pct = Math.min(400, Math.max(10, Number(el.editorZoomSlider.value) * factor));
      el.editorZoomSlider.value = String(pct);
      el.editorZoomSlider.dispatchEvent(new Event("input", { bubbles: true }));
    },
    { passive: false }
  );

  el.editorCanvasWrap.addEventListener("mousedown", (e) => {
    e.preventDefault();
    editorDragging = true;
    editorLastX = e.clientX;
    editorLastY = e.clientY;
    el.editorCanvasWrap.classList.add("is-panning");
  });
  window.addEventListener("mousemove", (e) => {
    if (!editorDragging) return;
    const shown = el.editorCanvasWrap.getBoundingClientRect().width;
    if (shown <= 0) return;
    const factor = EDITOR_SIZE / shown;
    editorOffsetX += (e.clientX - editorLastX) * factor;
    editorOffsetY += (e.clientY - editorLastY) * factor;
    editorLastX = e.clientX;
    editorLastY = e.clientY;
    redrawEditorBase();
  });
  window.addEventListener("mouseup", () => {
    editorDragging = false;
    el.editorCanvasWrap.classList.remove("is-panning");
  });

  el.editorOnionToggle.addEventListener("change", () => {
    onionSkinEnabled = el.editorOnionToggle.checked;
    applyOnionSkinVisibility();
  });
  el.editorBtnReset.addEventListener("click", fitEditorImage);
  el.editorBtnCancel.addEventListener("click", closeEditor);
  el.editorBtnConfirm.addEventListener("click", confirmEditor);
}

// ---------------------------------------------------------------------------
// Emotes
// ---------------------------------------------------------------------------

function renderEmotes(emotes) {
  el.emotesList.replaceChildren(...emotes.map(buildEmoteCard));
}

function makeElement(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function buildEmoteCard(emote) {
  const id = emote.id;
  const name = typeof emote.name === "string" ? emote.name : "";
  const card = makeElement("div", "emote-card");

  const header = makeElement("div", "emote-card__header");
  const nameInput = makeElement("input", "emote-card__name");
  nameInput.type = "text";
  nameInput.value = name;
  nameInput.setAttribute("aria-label", "Emote name");
  nameInput.addEventListener("change", () => {
    invoke("rename_emote", { id, name: nameInput.value }).catch(ignore);
  });
  const deleteButton = makeElement("button", "btn btn--ghost btn--icon", "🗑");
  deleteButton.type = "button";
  deleteButton.title = "Delete emote";
  deleteButton.setAttribute("aria-label", "Delete emote");
  deleteButton.addEventListener("click", () => {
    if (!window.confirm('Delete emote "' + name + '"?')) return;
    invoke("delete_emote", { id }).catch(ignore);
  });
  header.append(nameInput, deleteButton);

  const thumbs = makeElement("div", "frame-thumbs");
  renderFrameThumbs(
    thumbs,
    emote.framePaths || [],
    (index) => invoke("remove_emote_frame", { id, index }).catch(ignore),
    (index, path) => openEditor(path, { kind: "emote", id, replaceIndex: index })
  );

  const addImage = makeElement("button", "btn-link emote-card__add", "+ Add image");
  addImage.type = "button";
  addImage.addEventListener("click", () => pickImageInto({ kind: "emote", id }));

  const durationRow = makeElement("div", "emote-card__row");
  const duration = makeElement("input", "slider");
  duration.type = "range";
  duration.min = "200";
  duration.max = "10000";
  duration.step = "100";
  duration.value = String(emote.durationMs);
  duration.setAttribute("aria-label", "Emote duration in milliseconds");
  const durationLabel = makeElement("span", "emote-card__duration", emote.durationMs + "ms");
  duration.addEventListener("input", () => {
    durationLabel.textContent = duration.value + "ms";
    invoke("set_emote_duration", { id, durationMs: Number(duration.value) }).catch(ignore);
  });
  durationRow.append(duration, durationLabel);

  const hotkeyRow = makeElement("div", "emote-card__row");
  const hotkey = makeElement("select", "emote-card__hotkey");
  hotkey.setAttribute("aria-label", "Emote hotkey digit");
  hotkey.add(new Option("None", ""));
  for (let digit = 1; digit <= 9; digit++) hotkey.add(new Option(String(digit), String(digit)));
  const digit = emote.hotkeyDigit;
  hotkey.value = typeof digit === "number" ? String(digit) : "";
  hotkey.addEventListener("change", () => {
    const hotkeyDigit = hotkey.value === "" ? null : Number(hotkey.value);
    invoke("set_emote_hotkey", { id, hotkeyDigit }).catch(ignore);
  });
  hotkeyRow.append(makeElement("span", "emote-card__hotkey-label", "Alt+"), hotkey);

  const actions = makeElement("div", "emote-card__actions");
  const test = makeElement("button", "btn btn--primary", "Test");
  test.type = "button";
  test.addEventListener("click", () => {
    invoke("trigger_emote", { id }).catch(showError);
  });
  actions.append(test);

  card.append(header, thumbs, addImage, durationRow, hotkeyRow, actions);
  return card;
}

function bindEmotes() {
  el.btnAddEmote.addEventListener("click", () => {
    invoke("add_emote").catch(ignore);
  });
  el.emoteRepositionMode.addEventListener("change", () => {
    invoke("set_emote_reposition_mode", { enabled: el.emoteRepositionMode.checked }).catch(
      showError
    );
  });
}

// ---------------------------------------------------------------------------
// Stream mode
// ---------------------------------------------------------------------------

let streamModeActive = false;

function setStreamMode(active) {
  streamModeActive = !!active;
  document.body.classList.toggle("stream-mode", streamModeActive);
  el.btnStreamMode.classList.toggle("active", streamModeActive);
  el.btnStreamMode.setAttribute("aria-pressed", String(streamModeActive));
}

// ---------------------------------------------------------------------------
// Undo and redo
// ---------------------------------------------------------------------------

function runUndo() {
  return invoke("undo_settings").then(
    () => setStatus("listening", "● Undone"),
    (err) => setStatus("idle", errorText(err))
  );
}

function runRedo() {
  return invoke("redo_settings").then(
    () => setStatus("listening", "● Redone"),
    (err) => setStatus("idle", errorText(err))
  );
}

// ---------------------------------------------------------------------------
// Command palette
// ---------------------------------------------------------------------------

let paletteFiltered = [];
let paletteActiveIndex = 0;

function flipSwitch(box) {
  box.checked = !box.checked;
  box.dispatchEvent(new Event("change", { bubbles: true }));
}

function getPaletteActions() {
  const fixed = [
    ["Launch character", "Character", "▶", () => el.btnLaunch.click()],
    ["Hide character", "Character", "⏸", () => invoke("hide_character")],
    ["Auto-calibrate microphone", "Audio", "🎚", () => el.btnCalibrate.click()],
    ["Toggle always-on-top", "Character", "📌", () => flipSwitch(el.alwaysOnTop)],
    ["Toggle lock position & size", "Character", "🔒", () => flipSwitch(el.lockPosition)],
    ["Toggle click-through", "Character", "👆", () => flipSwitch(el.clickThrough)],
    ["Flip character horizontally", "Character", "↔", () => flipSwitch(el.flipHorizontal)],
    ["Toggle drop shadow", "Character", "🌑", () => flipSwitch(el.shadowEnabled)],
    ["Toggle outline", "Character", "◽", () => flipSwitch(el.outlineEnabled)],
    [
      "Toggle reactive bounce & jiggle (physics)",
      "Character",
      "🌊",
      () => flipSwitch(el.physicsEnabled),
    ],
    ["Toggle automatic gain control", "Audio", "📶", () => flipSwitch(el.agcEnabled)],
    ["Toggle Stream Mode", "Workspace", "👁", () => setStreamMode(!streamModeActive)],
    ["Undo", "Edit", "↩", () => runUndo()],
    ["Redo", "Edit", "↪", () => runRedo()],
    ["New profile…", "Profiles", "➕", () => el.btnNewProfile.click()],
    ["New emote…", "Emotes", "➕", () => el.btnAddEmote.click()],
    ["Add idle frame…", "Character", "🖼", () => el.btnAddIdleFrame.click()],
    ["Add talking frame…", "Character", "🖼", () => el.btnAddTalkingFrame.click()],
    [
      "Toggle emote position & resize mode",
      "Emotes",
      "🎯",
      () => flipSwitch(el.emoteRepositionMode),
    ],
  ];
  const actions = fixed.map(([label, category, icon, run]) => ({
    label,
    category,
    icon,
    run: () => {
      const result = run();
      return result instanceof Promise ? result : undefined;
    },
  }));

  for (const option of el.profileSelect.options) {
    if (option.value === "") continue;
    const name = option.value;
    actions.push({
      label: "Switch to profile: " + name,
      category: "Profiles",
      icon: "👤",
      run: () => invoke("switch_profile", { name }),
    });
  }

  const emotes = (currentSettings && currentSettings.emotes) || [];
  for (const emote of emotes) {
    const id = emote.id;
    actions.push({
      label: "Fire emote: " + emote.name,
      category: "Emotes",
      icon: "✨",
      run: () => {
        invoke("trigger_emote", { id }).catch(showError);
      },
    });
  }
  return actions;
}

// Subsequence match: each query character at its first occurrence after the
// previous match. Lower scores are better; skipped characters between matches
// cost one each, and longer labels cost a little more.
function fuzzyMatch(query, target) {
  if (query === "") return { score: 0, positions: [] };
  const q = query.toLowerCase();
  const positions = [];
  let gapPenalty = 0;
  let from = 0;
  for (let qi = 0; qi < q.length; qi++) {
    let found = -1;
    for (let ti = from; ti < target.length; ti++) {
      if (target[ti].toLowerCase() === q[qi]) {
        found = ti;
        break;
      }
    }
    if (found < 0) return null;
    if (positions.length > 0) gapPenalty += found - from;
    positions.push(found);
    from = found + 1;
  }
  return { score: gapPenalty + 0.01 * target.length, positions };
}

function highlightLabel(label, positions) {
  const fragment = document.createDocumentFragment();
  const marked = new Set(positions);
  let plain = "";
  for (let i = 0; i < label.length; i++) {
    if (marked.has(i)) {
      if (plain) fragment.appendChild(document.createTextNode(plain));
      plain = "";
      fragment.appendChild(makeElement("mark", null, label[i]));
    } else {
      plain += label[i];
    }
  }
  if (plain) fragment.appendChild(document.createTextNode(plain));
  return fragment;
}

function filterPalette(query) {
  const matches = [];
  for (const action of getPaletteActions()) {
    const match = fuzzyMatch(query, action.label);
    if (match) matches.push({ action, score: match.score, positions: match.positions });
  }
  matches.sort((a, b) => a.score - b.score); // stable: ties keep list order
  paletteFiltered = matches;
  paletteActiveIndex = 0;
  renderPaletteResults();
}

function renderPaletteResults() {
  const list = el.paletteResults;
  list.replaceChildren();
  if (paletteFiltered.length === 0) {
    list.appendChild(makeElement("div", "palette-empty", "No matching commands."));
    return;
  }
  paletteFiltered.forEach((entry, index) => {
    const row = makeElement("div", "palette-item");
    row.setAttribute("role", "option");
    if (index === paletteActiveIndex) {
      row.classList.add("active");
      row.setAttribute("aria-selected", "true");
    }
    const label = makeElement("span", "palette-item__label");
    label.appendChild(highlightLabel(entry.action.label, entry.positions));
    row.append(
      makeElement("span", "palette-item__icon", entry.action.icon),
      label,
      makeElement("span", "palette-item__category", entry.action.category)
    );
    row.addEventListener("mouseenter", () => {
      if (paletteActiveIndex === index) return;
      paletteActiveIndex = index;
      renderPaletteResults();
    });
    row.addEventListener("click", () => runPaletteAction(entry.action));
    list.appendChild(row);
  });
  const active = list.children[paletteActiveIndex];
  if (active && active.scrollIntoView) active.scrollIntoView({ block: "nearest" });
}

async function runPaletteAction(action) {
  closePalette();
  try {
    await action.run();
  } catch (err) {
    showError(err);
  }
}

function isPaletteOpen() {
  return !el.paletteOverlay.classList.contains("hidden");
}

function openPalette() {
  el.paletteOverlay.classList.remove("hidden");
  el.paletteInput.value = "";
  filterPalette("");
  el.paletteInput.focus();
}

function closePalette() {
  el.paletteOverlay.classList.add("hidden");
  if (document.activeElement === el.paletteInput) el.paletteInput.blur();
}

function bindPalette() {
  el.btnOpenPalette.addEventListener("click", openPalette);
  el.btnStreamMode.addEventListener("click", () => setStreamMode(!streamModeActive));

  el.paletteInput.addEventListener("input", () => filterPalette(el.paletteInput.value));
  el.paletteInput.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      paletteActiveIndex = Math.max(0, Math.min(paletteActiveIndex + 1, paletteFiltered.length - 1));
      renderPaletteResults();
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      paletteActiveIndex = Math.max(paletteActiveIndex - 1, 0);
      renderPaletteResults();
    } else if (e.key === "Enter") {
      e.preventDefault();
      const entry = paletteFiltered[paletteActiveIndex];
      if (entry) runPaletteAction(entry.action);
    } else if (e.key === "Escape") {
      e.preventDefault();
      closePalette();
    }
  });

  // Only a click that both starts and ends on the backdrop closes the palette,
  // so a text selection dragged out of the field does not.
  let pressedOnBackdrop = false;
  el.paletteOverlay.addEventListener("mousedown", (e) => {
    pressedOnBackdrop = e.target === el.paletteOverlay;
  });
  el.paletteOverlay.addEventListener("click", (e) => {
    if (e.target === el.paletteOverlay && pressedOnBackdrop) closePalette();
    pressedOnBackdrop = false;
  });
}

// ---------------------------------------------------------------------------
// Window keys: Ctrl+K, Escape in the palette, Ctrl+Z and Ctrl+Shift+Z
// ---------------------------------------------------------------------------

function isTextLikeFocus() {
  const active = document.activeElement;
  if (!active) return false;
  return active.tagName === "INPUT" || active.tagName === "TEXTAREA" || active.tagName === "SELECT";
}

function handleWindowKeydown(e) {
  const key = typeof e.key === "string" ? e.key.toLowerCase() : "";
  const withCommand = e.ctrlKey || e.metaKey;

  if (withCommand && key === "k") {
    e.preventDefault();
    if (isPaletteOpen()) closePalette();
    else openPalette();
    return;
  }
  if (key === "escape" && isPaletteOpen() && e.target !== el.paletteInput) {
    e.preventDefault();
    closePalette();
    return;
  }
  if (isTextLikeFocus()) return;
  if (!withCommand || key !== "z") return;
  e.preventDefault();
  if (e.shiftKey) runRedo();
  else runUndo();
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// The page's handlers of the native side's broadcasts, by event name.
const EVENT_HANDLERS = {
  "settings-updated": (event) => {
    applySettingsToUI(event.payload);
    refreshLaunchButtonState();
  },
  "profiles-updated": (event) => applyProfilesToUI(event.payload),
  "state-changed": (event) => {
    const talking = event.payload && event.payload.state === "talking";
    setStatus("listening", talking ? "● Talking" : "● Listening");
  },
  "device-error": (event) => {
    const noDevice = event.payload && event.payload.reason === "no-device";
    setStatus("error", noDevice ? "No microphone detected." : "Microphone disconnected.");
    refreshLaunchButtonState();
  },
  "volume-level": handleVolumeLevel,
};

function subscribeToEvents() {
  for (const [name, handler] of Object.entries(EVENT_HANDLERS)) {
    listen(name, handler).catch((err) => console.error("Could not listen to " + name + ":", err));
  }
}

async function init() {
  setStatus("idle", "Starting up…");
  buildVuMeter();
  watchMeterSight();
  try {
    applySettingsToUI(await invokeWithRetry("get_settings", {}));
    applyProfilesToUI(await invokeWithRetry("list_profiles", {}));
    const microphones = await loadMicrophones();
    refreshLaunchButtonState();
    if (microphones > 0) setStatus("listening", "● Listening");
  } catch (err) {
    // Start-up stops silently; later broadcasts still render the page.
  }
}

bindSettingsControls();
bindEditor();
bindEmotes();
bindPalette();
el.btnCalibrate.addEventListener("click", runCalibration);
document.addEventListener("keydown", handleWindowKeydown, true);
subscribeToEvents();
setupDragDrop();
init();
