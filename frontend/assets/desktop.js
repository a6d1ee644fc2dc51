// The page's side of being a good citizen of the desktop while a meeting is recorded: the
// computer is kept awake, a sleep in the middle is noted, the tray menu offers to start and
// stop, the window can shrink into a compact column, and the settings (launch at login,
// theme, the system's settings pages).

import { formatClock } from "./format.js";

// The tray menu for the recorder's state; ids the shell knows keep their meaning
// ("open-app" shows the window, "quit" puts it away, "quit-completely" ends the program).
export function trayMenuEntries(recording) {
  return [
    { id: "open-app", label: "Open Norvane", enabled: true },
    recording
      ? { id: "stop-recording", label: "Stop recording", enabled: true }
      : { id: "start-recording", label: "Start recording", enabled: true },
    { separator: true },
    { id: "quit", label: "Close", enabled: true },
    { id: "quit-completely", label: "Quit Norvane", enabled: true },
  ];
}

function timeOfDay(ms) {
  const at = new Date(ms);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

// "The computer slept from 10:02:11 to 10:40:57", or null until both ends are known.
export function sleepText(sleptAtMs, wokeAtMs) {
  if (!Number.isFinite(sleptAtMs) || !Number.isFinite(wokeAtMs)) return null;
  return `The computer slept from ${timeOfDay(sleptAtMs)} to ${timeOfDay(wokeAtMs)} (${formatClock(
    Math.max(0, wokeAtMs - sleptAtMs),
  )}) during this recording.`;
}

// Follows the recorder: keep-awake, tray menu and compact mode go with each recording.
export class DesktopPresence {
  constructor(invoke) {
    this.invoke = invoke;
    this.recording = null; // null until the first update
    this.compact = false;
    this.sleptAtMs = null;
  }

  async update(recording) {
    if (recording === this.recording) return;
    this.recording = recording;
    this.sleptAtMs = null;
    const steps = [
      this.invoke("set_sleep_assertion", { active: recording }),
      this.invoke("set_tray_menu", { entries: trayMenuEntries(recording) }),
    ];
    if (!recording && this.compact) steps.push(this.setCompact(false));
    // The recording never depends on these: a desktop without them answers an error.
    await Promise.allSettled(steps);
  }

  async setCompact(on) {
    this.compact = on;
    await this.invoke(on ? "enter_compact_recording" : "exit_compact_recording", {});
  }

  // A sleep/wake notice; answers the text to show when the computer woke up while recording.
  sleepWake({ awake, atMs }) {
    if (!this.recording) return null;
    if (!awake) {
      this.sleptAtMs = atMs;
      return null;
    }
    const text = sleepText(this.sleptAtMs ?? atMs, atMs);
    this.sleptAtMs = null;
    return text;
  }
}
