// The main window: the recorder, the list of stored recordings and their upload.
// Every text that comes from the native side (error texts, device names, titles from
// manifests) is put on the page with textContent, never parsed as HTML.

import * as bridge from "./bridge.js";
import { createWebCodecsEncoder } from "./chunker.js";
import { formatBytes, formatClock, formatLength, plural } from "./format.js";
import { DEFAULT_CHUNK_SECONDS, Recorder } from "./recorder.js";
import { callEndedText, callOffer, callTitle, programsOf } from "./call_offer.js";
import { microphoneChoices, showChoices } from "./devices.js";
import { IMPORT_FILTER, ImportStopped, importRecording } from "./importer.js";
import { ImportQueueView } from "./import_queue.js";
import { acceptFileDrops, notImportedText, unreadableText } from "./drop.js";
import { RecordingsList } from "./recordings_list.js";
import { DesktopPresence } from "./desktop.js";
import {
  RecordShortcut,
  lostNotice,
  notifyWhileAway,
  savedNotice,
  showWindowOnNotificationClick,
} from "./facilities.js";
import { attachShortcutField } from "./shortcut_field.js";
import { RecordBar, startedNotice } from "./record_bar.js";
import { TrayPresence, handleTrayClick, quitCompletely, quitInterceptedText } from "./shell.js";
import { attachSettings } from "./settings_panel.js";
import { errorText } from "./upload.js";
import { aboutText, makeDraggable, wireWindowButtons } from "./window_frame.js";

const $ = (id) => document.getElementById(id);
const el = {
  recorder: $("recorder"),
  form: $("record-form"),
  title: $("title-input"),
  device: $("device-select"),
  deviceHint: $("device-hint"),
  button: $("record-button"),
  buttonLabel: document.querySelector("#record-button .record-label"),
  elapsed: $("elapsed"),
  badge: $("recording-badge"),
  badgeDot: document.querySelector("#recording-badge .rec-dot"),
  micMeter: $("mic-meter"),
  systemMeter: $("system-meter"),
  aecState: $("aec-state"),
  aecErle: $("aec-erle"),
  aecDelay: $("aec-delay"),
  saved: $("saved-parts"),
  notices: $("notices"),
  noticeActions: $("notice-actions"),
  reconnect: $("reconnect-button"),
  retrySave: $("retry-save-button"),
  refresh: $("refresh-button"),
  importButton: $("import-button"),
  importStatus: $("import-status"),
  importStop: $("import-stop"),
  storage: $("storage"),
  uploadUrl: $("upload-url"),
  sessionsMessage: $("sessions-message"),
  list: $("session-list"),
  template: $("session-template"),
  deleteDialog: $("delete-dialog"),
  deleteText: $("delete-text"),
  callDetection: $("call-detection-toggle"),
  offer: $("call-offer"),
  offerText: $("call-offer-text"),
  offerRecord: $("call-offer-record"),
  offerDismiss: $("call-offer-dismiss"),
  quit: $("quit-button"),
  quitDialog: $("quit-dialog"),
};

// The length of a chunk: 10 s, or what the page's address says (?chunkSeconds=N, 1 to 600),
// for trying other lengths without a rebuild.
function chunkSeconds() {
  const asked = Number(new URLSearchParams(location.search).get("chunkSeconds"));
  return Number.isInteger(asked) && asked >= 1 && asked <= 600 ? asked : DEFAULT_CHUNK_SECONDS;
}

let savedChunks = 0;
let heldParts = 0;
const createEncoder = createWebCodecsEncoder({ channels: 2 });
const tray = new TrayPresence(bridge.invoke);
const desktop = new DesktopPresence(bridge.invoke);
const recordBar = new RecordBar({ invoke: bridge.invoke, listen: bridge.listen });
document.addEventListener("visibilitychange", () => recordBar.visibilityChanged());
const recorder = new Recorder({
  chunkSeconds: chunkSeconds(),
  invoke: bridge.invoke,
  makeChannel: bridge.makeChannel,
  createEncoder,
  onChange: () => {
    scheduleRender();
    const session = recorder.session;
    const recording = recorder.state === "recording" || recorder.state === "stopping";
    tray.update(recording, session ? session.title : null);
    desktop.update(recording).then(showCompactControl);
    recordBar.setRecording(recording);
    // Each stored chunk changes the list and the space figures, a held one stored late too.
    if (recorder.saved.chunks !== savedChunks || recorder.unsaved.length !== heldParts) {
      savedChunks = recorder.saved.chunks;
      heldParts = recorder.unsaved.length;
      refreshSessions();
    }
  },
});

// Notices of the page itself (not of a recording): device list, encoder support.
const pageNotices = new Map();
function pageNotice(key, kind, text) {
  if (text) pageNotices.set(key, { key, kind, text });
  else pageNotices.delete(key);
  scheduleRender();
}

let encoderProblem = null;

// ---- recorder ---------------------------------------------------------------------------

el.form.addEventListener("submit", async (event) => {
  event.preventDefault();
  if (recorder.state === "idle") await startRecording();
  else if (recorder.state === "recording") await stopRecording();
});

// call: the offer the recording was accepted from, if it was.
async function startRecording(resumeFrom, call) {
  pageNotice("start", null, null);
  rememberMicrophone();
  if (!resumeFrom) pageNotice("recovered", null, null);
  savedChunks = resumeFrom ? resumeFrom.savedChunks : 0;
  try {
    const title = el.title.value.trim() || (call ? callTitle(call, new Date()) : "");
    await recorder.start({ title, deviceUid: el.device.value || undefined, resumeFrom });
    recordingCall = call || null;
    setRecordingWatch(true);
    // Which recording this window is making, should the page die under it.
    remember("liveSession", recorder.session.sessionId);
    announceState();
    renderSessions();
    // Started by the shortcut or the tray with the window away: the person learns it runs.
    notifyWhileAway(bridge.invoke, startedNotice(recorder.session.title));
  } catch (error) {
    pageNotice("start", "error", await startFailureText(error));
  }
}

// Why a recording did not start, in words. With no microphone to take, either the sound server
// answered (it has no microphone, or only outputs' monitors) or there is none to ask: then the
// capture could not be set up at all (status -3) and no output is seen either.
async function startFailureText(error) {
  const text = errorText(error);
  if (!(await missingMicrophone())) return text;
  if (/status -3$/.test(text) && (await noSoundServer()))
    return "The sound server (PulseAudio or PipeWire) cannot be reached: start it, or log in again, and try again.";
  return "No microphone is connected: connect one and try again.";
}

async function noSoundServer() {
  try {
    const outputs = await bridge.invoke("system_audio_render_peaks", {});
    return Array.isArray(outputs) && outputs.length === 0;
  } catch {
    return false;
  }
}

// The system default was asked for and there is none (an output's monitor never counts).
async function missingMicrophone() {
  if (el.device.value) return false;
  try {
    return (await bridge.invoke("default_input_device", {})) === null;
  } catch {
    return false;
  }
}

async function stopRecording() {
  setRecordingWatch(false);
  recordingCall = null;
  pageNotice("call-ended", null, null);
  pageNotice("recovered", null, null); // it told that the recording goes on
  const { title, sessionId } = recorder.session || { title: "" };
  const stopping = recorder.stop();
  announceState();
  await stopping;
  remember("liveSession", "");
  announceState();
  el.title.value = "";
  refreshSessions();
  // Stopped from the tray or the global shortcut: the person learns it was kept, or what of
  // it still waits to be written.
  const held = recorder.unsaved.filter((p) => p.sessionId === sessionId).length;
  notifyWhileAway(bridge.invoke, savedNotice(title, recorder.saved.chunks, held && { parts: held, reason: recorder.unsavedError }));
}

// After a switch to the system default, Reconnect brings back the one chosen (the list may
// have dropped it while it was gone).
el.reconnect.addEventListener("click", () =>
  recorder.reconnectMic(recorder.micSwitched ? recorder.chosenMic : el.device.value || undefined),
);
// Another microphone chosen while recording: the recording goes on with it.
el.device.addEventListener("change", () => {
  rememberMicrophone();
  if (recorder.state === "recording") recorder.reconnectMic(el.device.value || undefined);
});
el.retrySave.addEventListener("click", async () => {
  await recorder.retryUnsaved();
  refreshSessions();
});

let renderTimer = null;
let renderedAt = -Infinity;
let renderedState = null;
let shownNotices = "";
// While recording the window is drawn at most five times a second: the clock shows seconds
// and the meters fall back over half a second, and every drawing of the page costs the web
// process its layout, painting and a copy to the screen. A change of the recorder's state
// (started, stopping, stopped) is drawn at once. No animation frame is asked for: that keeps
// the engine's display timer running at the screen's rate.
const RECORDING_RENDER_MS = 200;
function scheduleRender() {
  // A hidden window draws nothing: it keeps only its state and the level for the other
  // windows up to date, and catches up on the rest when it is shown again.
  if (document.visibilityState === "hidden") {
    setData(el.recorder, "state", recorder.state);
    announceLevel();
    return;
  }
  if (renderTimer !== null) {
    if (recorder.state === renderedState) return;
    clearTimeout(renderTimer);
  }
  const wait =
    recorder.state === renderedState && recorder.state === "recording"
      ? Math.max(0, renderedAt + RECORDING_RENDER_MS - performance.now())
      : 0;
  renderTimer = setTimeout(() => {
    renderTimer = null;
    renderedAt = performance.now();
    renderedState = recorder.state;
    renderRecorder();
  }, wait);
}

// A meter shows the peak on a decibel scale from -60 dB (empty) to 0 dB (full).
function meterPercent(level) {
  if (!(level > 0)) return 0;
  return Math.max(0, Math.min(100, Math.round(((20 * Math.log10(level) + 60) / 60) * 100)));
}

function setMeter(meter, level) {
  const percent = meterPercent(level);
  const hot = level >= 0.9;
  // Untouched when nothing changed: every write makes the engine look at the page again.
  if (meter.dataset.percent === String(percent) && meter.classList.contains("hot") === hot) return;
  meter.dataset.percent = String(percent);
  meter.setAttribute("aria-valuenow", String(percent));
  meter.firstElementChild.style.clipPath = `inset(0 ${100 - percent}% 0 0 round 5px)`;
  meter.classList.toggle("hot", hot);
}

// Sets an element's text only when it differs: a new text node is laid out and drawn again.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// The same for attributes: writing one, even with its value, has the engine look at the
// page again.
function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}
function setDisabled(element, disabled) {
  if (element.disabled !== disabled) element.disabled = disabled;
}
function setData(element, key, value) {
  if (element.dataset[key] !== value) element.dataset[key] = value;
}

function renderRecorder() {
  const { state } = recorder;
  const recording = state === "recording";
  setData(el.recorder, "state", state);
  setHidden(el.badge, !(recording || state === "stopping"));
  setText(
    el.buttonLabel,
    state === "idle" ? "Start recording" : state === "starting" ? "Starting…" : state === "stopping" ? "Saving…" : "Stop recording",
  );
  el.button.classList.toggle("stop", recording);
  setDisabled(el.button, Boolean(encoderProblem) || !bridge.connected || state === "starting" || state === "stopping");
  setDisabled(el.title, state !== "idle");
  setDisabled(el.device, state === "starting" || state === "stopping");
  // Nothing records while idle: the clock stands at zero, not at the last recording's length.
  const elapsedMs = state === "idle" ? 0 : recorder.elapsedMs();
  setText(el.elapsed, formatClock(elapsedMs));
  // The dot in the title bar blinks with the clock.
  el.badgeDot.classList.toggle("dim", recording && Math.floor(elapsedMs / 1000) % 2 === 1);

  setMeter(el.micMeter, recorder.levels.mic);
  setMeter(el.systemMeter, recorder.levels.system);

  const stats = recorder.aecStats;
  if (recorder.generations.aec === null) {
    setText(el.aecState, recording && recorder.notices.some((n) => n.key === "aec") ? "Not running" : "Off");
    setText(el.aecErle, "–");
    setText(el.aecDelay, "–");
  } else {
    setText(el.aecState, !stats || !stats.active ? "Starting…" : stats.apm_active ? "Active" : "Pass-through");
    // Measured by the junction from its own input and output while the far end talks: what
    // the person hears of the echo, not the canceller's internal estimate.
    const reduction = recorder.aecMeasures && recorder.aecMeasures.echo_reduction_db;
    setText(el.aecErle, typeof reduction === "number" ? `${reduction.toFixed(1)} dB` : "–");
    setText(el.aecDelay, stats && typeof stats.apm_delay_ms === "number" ? `${Math.round(stats.apm_delay_ms)} ms` : "–");
  }
  setText(el.saved, recorder.session ? `${plural(recorder.saved.chunks, "part", "parts")} · ${formatBytes(recorder.saved.bytes)}` : "–");

  // Rewritten only when they change: the region is live, and a screen reader reads out
  // every new child.
  const notices = [...pageNotices.values(), ...recorder.notices];
  const noticesKey = JSON.stringify(notices.map((n) => [n.kind, n.text]));
  if (noticesKey !== shownNotices) {
    shownNotices = noticesKey;
    el.notices.replaceChildren(
      ...notices.map((n) => {
        const p = document.createElement("p");
        p.className = `notice notice-${n.kind}`;
        p.textContent = n.text;
        return p;
      }),
    );
  }
  const micLost = recording && recorder.notices.some((n) => n.key === "mic");
  setHidden(el.reconnect, !micLost);
  setHidden(el.retrySave, !(recorder.unsaved.length > 0 && (state === "idle" || recording)));
  setHidden(el.noticeActions, el.reconnect.hidden && el.retrySave.hidden);
  renderOffer();

  announceLevel();
}

// ---- the other windows ------------------------------------------------------------------

function currentState() {
  const s = recorder.session;
  return {
    recording: recorder.state === "recording" || recorder.state === "stopping",
    state: recorder.state,
    title: s ? s.title : null,
    startedAt: s ? s.startedAt : null,
    elapsedMs: recorder.elapsedMs(),
  };
}

function announceState() {
  bridge.emit(bridge.EVENTS.state, currentState());
}

let lastLevel = 0;
function announceLevel() {
  if (recorder.state !== "recording") return;
  const now = performance.now();
  if (now - lastLevel < 200) return;
  lastLevel = now;
  bridge.emit(bridge.EVENTS.level, {
    mic: recorder.levels.mic,
    system: recorder.levels.system,
    elapsedMs: recorder.elapsedMs(),
  });
}

bridge.listen(bridge.EVENTS.stateRequest, () => announceState());
document.addEventListener("visibilitychange", () => scheduleRender());
// Back from the tray: the list may have changed meanwhile (another window, a disk cleaned).
bridge.listen("main-window-shown", () => {
  refreshSessions();
  loadDevices();
  importOpenedFile();
});
bridge.listen(bridge.EVENTS.stopRequest, () => {
  if (recorder.state === "recording") stopRecording();
});

// ---- the tray ---------------------------------------------------------------------------

bridge.listen("tray-menu:click", (event) =>
  handleTrayClick(event.payload, {
    invoke: bridge.invoke,
    onOther: (id) => {
      if (id === "start-recording" && recorder.state === "idle") startRecording();
      if (id === "stop-recording" && recorder.state === "recording") stopRecording();
    },
  }),
);

// ---- the desktop: sleep while recording, compact mode, settings and updates ---------------

bridge.listen("system-sleep-wake", (event) => {
  const text = desktop.sleepWake(event.payload || {});
  if (text) pageNotice("sleep", "info", text);
});

const compactButton = document.getElementById("compact-button");
function showCompactControl() {
  setHidden(compactButton, recorder.state !== "recording");
  // Called on every change of the recorder (ten times a second): a text written again,
  // even the same, has the engine draw the window again.
  setText(compactButton, desktop.compact ? "Full size" : "Compact");
  if (document.body.classList.contains("compact") !== desktop.compact) document.body.classList.toggle("compact", desktop.compact);
}
compactButton.addEventListener("click", async () => {
  try {
    await desktop.setCompact(!desktop.compact);
  } catch (error) {
    pageNotice("compact", "error", errorText(error));
  }
  showCompactControl();
});

// The settings at the foot of the window; the update flow also serves the tray's quit.
const update = attachSettings({ invoke: bridge.invoke, makeChannel: bridge.makeChannel });

// "Quit Norvane" in the tray while an update waits: it is installed, then the program ends.
// A recording is stopped first, so that its last part is kept.
bridge.listen("quit-install-request", async () => {
  if (update.state.phase !== "ready") return;
  if (recorder.state === "recording") await Promise.resolve(stopRecording()).catch(() => null);
  await update.installOnQuit();
});

// The program is asked to end or restart (the tray's Quit, a logout, a restart) while this
// page records or holds parts it could not write: the recording is stopped as Stop does, so
// that its last part is kept, the held parts are tried until shortly before the shell's bound,
// what could not be written is said and recorded in its recording's manifest, and the exit is
// asked for again; the shell goes ahead by itself if this takes too long.
const FINISH_MARGIN_MS = 1000; // for the last manifests and the exit request itself
bridge.listen("finish-recording-request", async (event) => {
  const payload = (event && event.payload) || {};
  const restart = payload.then === "restart";
  const withinMs = Number.isFinite(payload.withinMs) ? payload.withinMs : 5000;
  const deadline = performance.now() + withinMs - FINISH_MARGIN_MS;
  if (recorder.state === "recording" || recorder.state === "starting")
    await Promise.resolve(stopRecording()).catch(() => null);
  const lost = await recorder.saveHeldBefore(deadline).catch(() => null);
  if (lost) await notifyWhileAway(bridge.invoke, lostNotice(lost));
  await bridge.invoke(restart ? "plugin:process|restart" : "quit_completely", {}).catch(() => null);
});

// The global shortcut that starts and stops recording, shown and changed in the settings.
const recordShortcut = new RecordShortcut({
  invoke: bridge.invoke,
  storage: {
    get: () => {
      try {
        return localStorage.getItem("norvane.recordShortcut");
      } catch {
        return null;
      }
    },
    set: (value) => remember("recordShortcut", value),
  },
});
const shortcutField = attachShortcutField({
  input: $("shortcut-input"),
  change: $("shortcut-change"),
  clear: $("shortcut-clear"),
  error: $("shortcut-error"),
  shortcut: recordShortcut,
  describe: errorText,
});
bridge.listen("global-shortcut", (event) => {
  if (!recordShortcut.pressed(event.payload) || shortcutField.capturing) return;
  if (recorder.state === "idle") startRecording();
  else if (recorder.state === "recording") stopRecording();
});

// The window was put away (the tray's Close, or the system asked the program to quit): the
// person reads why the program is still there when the window comes back.
let intercepted = null;
bridge.listen("quit-intercepted", () => {
  clearTimeout(intercepted);
  intercepted = null;
  pageNotice("tray", "info", quitInterceptedText(recorder.state === "recording"));
});
bridge.listen("main-window-shown", () => {
  if (pageNotices.has("tray") && intercepted === null)
    intercepted = setTimeout(() => {
      intercepted = null;
      pageNotice("tray", null, null);
    }, 20000);
});

function confirmQuit() {
  return new Promise((resolve) => {
    el.quitDialog.returnValue = "";
    el.quitDialog.onclose = () => resolve(el.quitDialog.returnValue === "quit");
    el.quitDialog.showModal();
  });
}

el.quit.addEventListener("click", async () => {
  el.quit.disabled = true;
  try {
    await quitCompletely({
      recording: recorder.state === "recording" || recorder.state === "starting",
      confirm: confirmQuit,
      stopRecording,
      invoke: bridge.invoke,
    });
  } catch (error) {
    pageNotice("quit", "error", `Norvane could not quit: ${errorText(error)}`);
  } finally {
    el.quit.disabled = false;
  }
});

// ---- devices ----------------------------------------------------------------------------

async function loadDevices() {
  const [devices, defaultDevice] = await Promise.allSettled([
    bridge.invoke("list_input_devices", {}),
    bridge.invoke("default_input_device", {}),
  ]);
  if (devices.status === "rejected") {
    showDeviceHint(`The microphones could not be listed: ${errorText(devices.reason)}`);
    return;
  }
  // While the list is being read the person may already have picked one.
  const remembered = recall("microphone") || el.device.value;
  const choices = microphoneChoices(devices.value, defaultDevice.status === "fulfilled" ? defaultDevice.value : null, remembered);
  showChoices(el.device, choices.options);
  el.device.value = choices.selected;
  showDeviceHint(choices.hint);
}

// The microphone's permission, shown only when it is not granted. Where the system keeps
// no such setting the status is "unknown"; then opening the microphone decides.
async function checkMicPermission() {
  try {
    let status = await bridge.invoke("mic_permission_status", {});
    if (status !== "authorized") status = await bridge.invoke("request_mic_permission", {});
    if (status === "denied") pageNotice("permission", "error", "This program may not use the microphone: allow it in the system's privacy settings.");
    else if (status !== "authorized" && el.device.options.length > 1) pageNotice("permission", "warning", "The microphone could not be opened to check that it may be used.");
    else pageNotice("permission", null, null);
  } catch {
    // Without an answer nothing is claimed either way.
  }
}

// The choice is kept for the next start of the program; "" follows the system default.
function rememberMicrophone() {
  remember("microphone", el.device.value);
}

function showDeviceHint(text) {
  el.deviceHint.hidden = !text;
  el.deviceHint.textContent = text || "";
}

// A microphone plugged in or removed while the program runs.
bridge.listen("input-devices-changed", () => loadDevices());

async function watchDefaultInput() {
  try {
    const channel = bridge.makeChannel((name) => {
      if (typeof name === "string")
        pageNotice("default-input", "info", name ? `The default microphone is now “${name}”.` : "The default microphone changed.");
      loadDevices();
    });
    await bridge.invoke("start_default_input_watch", { channel });
  } catch {
    // Without the watch the list is only read when the window opens or is refreshed.
  }
}

// ---- call detection ---------------------------------------------------------------------

// While it is on, another program using the microphone brings an offer to record, which
// goes away when the microphone falls silent (or after "Not now", until then).
let offer = null;
let dismissedOffer = null;
let recordingCall = null; // the offer the running recording was accepted from

el.callDetection.checked = recall("callDetection") !== "off";
el.callDetection.addEventListener("change", () => {
  remember("callDetection", el.callDetection.checked ? "on" : "off");
  setCallDetection();
  scheduleRender();
});
el.offerRecord.addEventListener("click", () => {
  if (recorder.state === "idle") startRecording(undefined, offer);
});
el.offerDismiss.addEventListener("click", () => {
  dismissedOffer = offer && offer.key;
  scheduleRender();
});
// The names the programs give themselves, asked for once a program is new to the page, so
// that the offer names it as the person knows it from its first showing.
const programNames = {};
const askedNames = new Set();
async function learnProgramNames(payload) {
  const unasked = programsOf(payload).filter((name) => !askedNames.has(name));
  if (unasked.length === 0) return;
  for (const name of unasked) askedNames.add(name);
  try {
    Object.assign(programNames, await bridge.invoke("mic_activity_names", {}));
  } catch {
    // Shown by the names the payload knows them by.
  }
}
// One payload at a time, in the order they came, also while names are asked for.
let micActivity = Promise.resolve();
bridge.listen("mic-activity", (event) => {
  const payload = event && event.payload;
  micActivity = micActivity.then(async () => {
    await learnProgramNames(payload);
    offer = callOffer(payload, programNames);
    if (!offer) dismissedOffer = null;
    // The calling program stopped while its call is recorded: told, not acted on.
    const ended = recordingCall && recorder.state === "recording" ? callEndedText(recordingCall, payload) : null;
    if (ended) {
      recordingCall = null;
      pageNotice("call-ended", "info", ended);
    }
    scheduleRender();
  });
});

function setCallDetection() {
  bridge.invoke("set_call_detection_active", { active: el.callDetection.checked }).catch(() => {});
}

function setRecordingWatch(active) {
  bridge.invoke("set_recording_watch_active", { active }).catch(() => {});
}

function renderOffer() {
  const shown = Boolean(offer) && el.callDetection.checked && recorder.state === "idle" && offer.key !== dismissedOffer;
  setHidden(el.offer, !shown);
  const text = shown ? offer.text : "";
  if (el.offerText.textContent !== text) el.offerText.textContent = text;
}

// ---- recordings -------------------------------------------------------------------------

// The session being recorded, as the recorder knows it (the store may not list it yet).
function liveRow() {
  if (!recorder.session || recorder.state === "idle") return null;
  const { sessionId, title, startedAt } = recorder.session;
  return {
    sessionId,
    title,
    startedAt: new Date(startedAt),
    durationMs: recorder.elapsedMs(),
    approximate: false,
    chunkIndices: Array.from({ length: recorder.saved.chunks }, (_, i) => i),
    state: "recording",
  };
}

const recordings = new RecordingsList({ invoke: bridge.invoke, el, liveRow, remember, forget: (sessionId) => recorder.forget(sessionId) });
function refreshSessions() {
  return recordings.refresh();
}
function renderSessions() {
  recordings.render();
}

// Refresh reads everything afresh: the recordings and the microphones.
el.refresh.addEventListener("click", () => {
  refreshSessions();
  loadDevices();
});

// ---- start-up ---------------------------------------------------------------------------

function remember(key, value) {
  try {
    localStorage.setItem(`norvane.${key}`, value);
  } catch {
    // Storage may be unavailable to the page; the address is then asked for again.
  }
}

function recall(key) {
  try {
    return localStorage.getItem(`norvane.${key}`) || "";
  } catch {
    return "";
  }
}

// ---- import ------------------------------------------------------------------------------

let importing = false;
// Stops the import in progress: the file being imported is removed, the ones after it are
// not started.
let importStop = null;
const importQueue = new ImportQueueView($("import-queue"), $("import-progress"));
el.importStop.addEventListener("click", () => importStop && importStop.abort());

function importStatus(kind, text) {
  el.importStatus.textContent = text;
  el.importStatus.className = kind === "error" ? "list-message error" : "list-message";
}

// Imports files one after another: `files` are {name, size, readRange(offset, length)}; a
// file that fails is named in the summary and the others go on. `notImported` are texts about
// files left out beforehand.
async function importFiles(files, notImported = []) {
  if (importing || files.length + notImported.length === 0) return;
  if (files.length === 0) {
    importStatus("error", notImported.join(" "));
    return;
  }
  if (encoderProblem) {
    importStatus("error", `Audio cannot be imported: ${encoderProblem}`);
    return;
  }
  importing = true;
  el.importButton.disabled = true;
  const stop = new AbortController();
  importStop = stop;
  importQueue.start(files.map((file) => file.name));
  const problems = [...notImported];
  let imported = 0;
  for (const [i, file] of files.entries()) {
    if (stop.signal.aborted) {
      importQueue.update(i, { state: "skipped" });
      problems.push(`${file.name} was not started`);
      continue;
    }
    importStatus("info", `Importing ${files.length > 1 ? `${i + 1} of ${files.length}: ` : ""}${file.name}…`);
    const onProgress = ({ step, doneMs, totalMs }) => importQueue.update(i, { state: step, doneMs, totalMs });
    try {
      await importRecording({ invoke: bridge.invoke, name: file.name, size: file.size, readRange: file.readRange, createEncoder, chunkSeconds: chunkSeconds(), onProgress, signal: stop.signal });
      imported += 1;
      importQueue.update(i, { state: "imported" });
    } catch (error) {
      importQueue.update(i, { state: error instanceof ImportStopped ? "stopped" : "failed" });
      problems.push(errorText(error));
    }
    await refreshSessions();
  }
  importStop = null;
  importQueue.finish();
  const done = imported > 0 ? `Imported ${plural(imported, "recording", "recordings")}.` : "";
  const sentence = (text) => (/[.!?…]$/.test(text) ? text : `${text}.`);
  importStatus(problems.length ? "error" : "info", [done, ...problems].filter(Boolean).map(sentence).join(" "));
  importing = false;
  el.importButton.disabled = false;
  // A file handed over (by a second launch) while these were imported waited for them.
  importOpenedFile();
}

el.importButton.addEventListener("click", async () => {
  let infos;
  try {
    infos = await bridge.invoke("pick_upload_files", IMPORT_FILTER);
  } catch (error) {
    importStatus("error", `No files could be chosen: ${errorText(error)}`);
    return;
  }
  const files = (Array.isArray(infos) ? infos : []).map((info, index) => ({
    name: info.name,
    size: info.size,
    readRange: (offset, length) => bridge.invoke("read_picked_file_range", { index, offset, length }),
  }));
  await importFiles(files);
});

// Audio files dropped on the window are imported as the button's are.
acceptFileDrops(
  document,
  ({ audio, others, unreadable, unseen }) =>
    importFiles(audio, [others.length && notImportedText(others), (unreadable.length || unseen) && unreadableText(unreadable)].filter(Boolean)),
  { kept: keptDrop },
);

// The files of a drop that the program kept for this window, read through it in pieces.
async function keptDrop() {
  const infos = await bridge.invoke("dropped_files_take", {});
  return (Array.isArray(infos) ? infos : []).map((info, index) => ({
    name: info.name,
    size: info.size,
    readRange: (offset, length) => bridge.invoke("read_dropped_file_range", { index, offset, length }),
  }));
}

// An audio file the program was asked to open (a path on its command line) becomes a
// recording like an imported one.
async function importOpenedFile() {
  if (importing) return;
  let info = null;
  try {
    info = await bridge.invoke("opened_file_take_pending", {});
  } catch {
    return; // a program without the hand-over: nothing to open
  }
  if (info) {
    const readRange = (offset, length) => bridge.invoke("opened_file_read_range", { offset, length });
    await importFiles([{ name: info.name, size: info.size, readRange }]);
  }
}

async function checkEncoder() {
  if (typeof AudioEncoder !== "function" || typeof AudioData !== "function") {
    encoderProblem = "This window cannot encode audio (WebCodecs AudioEncoder is missing), so recording is not possible.";
  } else {
    try {
      const { supported } = await AudioEncoder.isConfigSupported({ codec: "opus", sampleRate: 48000, numberOfChannels: 2 });
      if (!supported) encoderProblem = "This window cannot encode Opus audio at 48 kHz in stereo, so recording is not possible.";
    } catch (error) {
      encoderProblem = `The audio encoder could not be checked: ${errorText(error)}`;
    }
  }
  pageNotice("encoder", "error", encoderProblem);
}

window.addEventListener("pagehide", () => {
  // A page that goes away while recording leaves no capture running behind it.
  if (recorder.state === "recording") recorder.stopNative();
});

// The window's own frame: the title bar moves it, its buttons minimise, maximise and close.
function initFrame() {
  const titlebar = document.querySelector(".titlebar");
  makeDraggable(titlebar);
  wireWindowButtons(titlebar);
  aboutText()
    .then((text) => { $("about-line").textContent = text; })
    .catch(() => {});
}

async function init() {
  el.uploadUrl.value = recall("uploadUrl");
  if (bridge.connected) initFrame();
  if (!bridge.connected) pageNotice("bridge", "error", "This page is not running inside Norvane, so it cannot record.");
  scheduleRender();
  await checkEncoder();
  if (!bridge.connected) return;
  loadDevices().then(checkMicPermission);
  watchDefaultInput();
  setCallDetection();
  showWindowOnNotificationClick(bridge.listen, bridge.invoke);
  recordShortcut.start().then(shortcutField.render);
  await refreshSessions();
  await recoverInterrupted();
  announceState();
  importOpenedFile();
}

// Recordings whose manifest still says "recording" were cut off: the program or its page
// ended under them. The one this window was making when its page died goes on (same
// recording, next part, the gap noted); the others are marked as interrupted.
async function recoverInterrupted() {
  const live = recall("liveSession");
  remember("liveSession", "");
  const cut = recordings.rows.filter((row) => row.state === "recording");
  const resume = bridge.pageRecovery ? cut.find((row) => row.sessionId === live) : undefined;
  const markInterrupted = async (row) => {
    if (!row.manifest) return;
    try {
      const json = JSON.stringify({ ...row.manifest, state: "interrupted" });
      await bridge.invoke("session_write_manifest", { sessionId: row.sessionId, json });
    } catch {
      // Left as it was: the list still shows it as ended unexpectedly.
    }
  };
  for (const row of cut) if (row !== resume) await markInterrupted(row);
  if (!resume) {
    if (cut.length) await refreshSessions();
    return;
  }
  const nextIndex = resume.chunkIndices.length ? Math.max(...resume.chunkIndices) + 1 : 0;
  const manifestNumber = (key) => (resume.manifest && Number.isFinite(resume.manifest[key]) ? resume.manifest[key] : 0);
  el.title.value = resume.title;
  await startRecording({
    sessionId: resume.sessionId,
    title: resume.title,
    startedAt: resume.startedAt ? resume.startedAt.getTime() : Date.now(),
    nextIndex,
    savedChunks: resume.chunkIndices.length,
    savedDurationMs: manifestNumber("durationMs"),
    savedBytes: manifestNumber("bytes"),
    gaps: resume.gaps,
    micSwitches: resume.manifest && Array.isArray(resume.manifest.micSwitches) ? resume.manifest.micSwitches : [],
  });
  if (recorder.state !== "recording") {
    // It could not go on (the start's notice says why): it ended where the page died.
    await markInterrupted(resume);
    await refreshSessions();
    return;
  }
  const gap = recorder.gaps[recorder.gaps.length - 1];
  pageNotice(
    "recovered",
    "warning",
    `The window stopped working and was opened again; “${resume.title}” goes on recording. ` +
      `About ${formatLength(gap.missingMs)} is missing after part ${nextIndex}.`,
  );
}

init();
