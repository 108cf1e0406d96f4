"use strict";
// The emote window: plays an emote's frames over its duration, then fades the
// sprite out; in reposition mode shows a placeholder the user drags.

const MIN_FRAME_INTERVAL_MS = 50;

const sprite = document.getElementById("emote-sprite");

// Pending timers of the emote that is playing: its frame timers and its hide timer.
let activeTimers = [];

function toAssetUrl(path) {
  return window.glimmerkite.convertFileSrc(path);
}

function clearActiveTimers() {
  for (const timer of activeTimers) clearTimeout(timer);
  activeTimers = [];
}

// When each frame shows and when the sprite hides, in ms from the start.
// Frames share the duration evenly, but never faster than one per 50 ms; a
// frame due after the hide time still changes the (fading) image.
function emoteSchedule(frameCount, durationMs) {
  const interval = Math.max(MIN_FRAME_INTERVAL_MS, durationMs / frameCount);
  const frameTimes = [];
  for (let i = 0; i < frameCount; i += 1) frameTimes.push(interval * i);
  return { interval, frameTimes, hideAt: durationMs };
}

function playEmote(payload) {
  const framePaths = payload && payload.framePaths;
  if (!Array.isArray(framePaths) || framePaths.length === 0) return; // the playing one goes on
  clearActiveTimers(); // a new emote always interrupts the one playing

  const urls = framePaths.map(toAssetUrl);
  const durationMs = Number.isFinite(payload.durationMs) ? payload.durationMs : 0;
  const schedule = emoteSchedule(urls.length, durationMs);

  sprite.src = urls[0];
  sprite.classList.add("visible");
  for (let i = 1; i < urls.length; i += 1) {
    const url = urls[i];
    activeTimers.push(
      setTimeout(() => {
        sprite.src = url;
      }, schedule.frameTimes[i])
    );
  }
  activeTimers.push(
    setTimeout(() => {
      sprite.classList.remove("visible");
    }, schedule.hideAt)
  );
}

function setRepositionMode(enabled) {
  if (enabled) {
    document.body.classList.add("reposition-mode");
    document.body.setAttribute("data-drag-region", "");
  } else {
    document.body.classList.remove("reposition-mode");
    document.body.removeAttribute("data-drag-region");
  }
}

window.glimmerkite.invoke("finalize_emote_window").catch((error) => {
  console.error("finalize_emote_window failed:", error);
});
window.glimmerkite.listen("emote-triggered", (event) => playEmote(event.payload));
window.glimmerkite.listen("emote-reposition-mode", (event) =>
  setRepositionMode(event.payload.enabled === true)
);
