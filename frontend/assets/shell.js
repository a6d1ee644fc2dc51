// The page's side of the program's life in the tray: the tray icon follows the recording,
// the tray menu's clicks, the notice that the program went on running in the tray, and the
// complete quit.

// The tray's tooltip while recording.
export function recordingTrayTitle(title) {
  const name = typeof title === "string" ? title.trim() : "";
  return name ? `Norvane – recording “${name}”` : "Norvane – recording";
}

// Keeps the tray's picture and tooltip in step with the recorder: each change is sent once.
export class TrayPresence {
  constructor(invoke) {
    this.invoke = invoke;
    this.shown = { recording: false, title: null };
  }

  async update(recording, title) {
    const next = { recording, title: recording ? recordingTrayTitle(title) : null };
    if (next.recording === this.shown.recording && next.title === this.shown.title) return;
    this.shown = next;
    // A program without a tray answers with an error; the recording does not depend on it.
    await Promise.allSettled([
      this.invoke("set_tray_recording", { recording: next.recording }),
      this.invoke("set_tray_title", { title: next.title }),
    ]);
  }
}

// A click in the tray menu: "open-app" brings the main window up; every other id is the
// page's own menu's.
export function handleTrayClick(id, { invoke, onOther }) {
  if (id === "open-app") return invoke("show_main_window", {});
  if (onOther) return onOther(id);
  return undefined;
}

// What the person reads when the window comes back after the program was put in the tray.
export function quitInterceptedText(recording) {
  return recording
    ? "Norvane kept running in the tray and went on recording. Use “Quit Norvane” to end it."
    : "Norvane kept running in the tray. Use “Quit Norvane” to end it.";
}

// The complete quit: asks first while a recording runs, stops it so that its last part is
// kept, then ends the program. False when the person changed their mind.
export async function quitCompletely({ recording, confirm, stopRecording, invoke }) {
  if (recording) {
    if (!(await confirm())) return false;
    await stopRecording();
  }
  await invoke("quit_completely", {});
  return true;
}
