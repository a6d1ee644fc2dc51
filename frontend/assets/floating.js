// The floating windows ("overlay" and "recordbar") share this page: a compact record bar
// with the elapsed time, a level and a stop button. It owns no recording: it follows the
// main window's events and asks it to stop through one of its own.

import * as bridge from "./bridge.js";
import { formatClock } from "./format.js";
import { makeDraggable } from "./window_frame.js";

const bar = document.querySelector(".floating-bar");
const status = document.getElementById("floating-status");
const meter = document.getElementById("floating-meter");
const stop = document.getElementById("floating-stop");
const dot = document.querySelector(".status-dot");

let recording = false;
let startedAt = null; // performance.now() at the recording's start, by this page's clock
let elapsedBase = 0;

// Each write of the bar's text or meter lays out and draws its window again: only what changed
// is written.
export function showStatus(text) {
  if (status.textContent !== text) status.textContent = text;
}

// The dot blinks with the clock, dim every other second.
function showElapsed(elapsedMs) {
  showStatus(formatClock(elapsedMs));
  dot.classList.toggle("dim", Math.floor(elapsedMs / 1000) % 2 === 1);
}

function showState(state) {
  recording = Boolean(state && state.recording);
  bar.dataset.recording = String(recording);
  stop.disabled = !recording || state.state === "stopping";
  if (recording) {
    elapsedBase = Number(state.elapsedMs) || 0;
    startedAt = performance.now();
    if (state.state === "stopping") showStatus("Saving…");
    else showElapsed(elapsedBase);
  } else {
    startedAt = null;
    dot.classList.remove("dim");
    showStatus("Not recording");
    showLevel(0);
  }
}

function showLevel(level) {
  const percent = level > 0 ? Math.max(0, Math.min(100, Math.round(((20 * Math.log10(level) + 60) / 60) * 100))) : 0;
  if (meter.getAttribute("aria-valuenow") === String(percent)) return;
  meter.setAttribute("aria-valuenow", String(percent));
  // The fill is clipped, as the main window's is (see .meter-fill): its width stays whole.
  meter.firstElementChild.style.clipPath = `inset(0 ${100 - percent}% 0 0 round 5px)`;
}

bridge.listen(bridge.EVENTS.state, ({ payload }) => showState(payload));
function onLevel({ payload }) {
  if (!recording || !payload) return;
  elapsedBase = Number(payload.elapsedMs) || elapsedBase;
  startedAt = performance.now();
  showLevel(Math.max(Number(payload.mic) || 0, Number(payload.system) || 0));
}

// A hidden bar takes no levels (five a second, each waking its web process); its clock runs
// on from the recording's state. Shown again, it asks the main window for the state.
let stopLevels = null;
function followLevels() {
  const shown = document.visibilityState !== "hidden";
  if (shown && !stopLevels) {
    stopLevels = bridge.listen(bridge.EVENTS.level, onLevel);
    bridge.emit(bridge.EVENTS.stateRequest, null);
  } else if (!shown && stopLevels) {
    stopLevels();
    stopLevels = null;
  }
}
document.addEventListener("visibilitychange", followLevels);

// The clock runs on between level events, so that it does not stall when they pause.
setInterval(() => {
  if (recording && startedAt !== null && stop.disabled === false)
    showElapsed(elapsedBase + performance.now() - startedAt);
}, 250);

stop.addEventListener("click", () => {
  stop.disabled = true;
  showStatus("Stopping…");
  bridge.emit(bridge.EVENTS.stopRequest, null);
});

// The bar has no frame: pressing anywhere but on its button moves it.
if (bridge.connected) makeDraggable(bar);

showState(null);
// A bar opened during a recording learns of it from the main window.
followLevels();
if (document.visibilityState === "hidden") bridge.emit(bridge.EVENTS.stateRequest, null);
