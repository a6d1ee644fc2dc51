// The page's side of the self-updater: "Check for updates" in the settings, the download with
// its progress, and the install when the person restarts (or quits from the tray). The update
// is checked against the program's signing key by the native side before anything installs.

import { formatBytes } from "./format.js";

const CHECK = "plugin:updater|check";
const DOWNLOAD = "plugin:updater|download";
const INSTALL = "plugin:updater|install";
const RESTART = "plugin:process|restart";

// A release date as a person reads it; the manifest's text when it is no date.
function releaseDate(text) {
  const date = new Date(text);
  if (!text || Number.isNaN(date.getTime())) return text || "";
  return date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

// What the settings say for the flow's state.
export function updateStatusText(state) {
  const info = state.info || {};
  switch (state.phase) {
    case "checking":
      return "Checking for updates…";
    case "current":
      return `Norvane ${info.currentVersion} is up to date.`;
    case "found": {
      const date = info.date ? ` (released ${releaseDate(info.date)})` : "";
      return `Norvane ${info.version} is available${date}. You have ${info.currentVersion}.`;
    }
    case "downloading": {
      const size = state.total ? ` ${formatBytes(state.downloaded)} of ${formatBytes(state.total)}` : ` ${formatBytes(state.downloaded)}`;
      return `Downloading Norvane ${info.version}…${size}`;
    }
    case "ready":
      return `Norvane ${info.version} is downloaded and its signature checked. It is installed when Norvane restarts or quits.`;
    case "installing":
      return `Installing Norvane ${info.version}…`;
    case "installed":
      return `Norvane ${info.version} is installed. It starts the next time you start Norvane.`;
    case "restarting":
      return `Norvane ${info.version} is installed. Restarting…`;
    case "failed":
      return state.error;
    default:
      return "";
  }
}

// The download's share done, 0 to 100, or null when the size is unknown.
export function downloadPercent(state) {
  if (state.phase !== "downloading" && state.phase !== "ready") return null;
  if (state.phase === "ready") return 100;
  return state.total ? Math.min(100, Math.floor((state.downloaded * 100) / state.total)) : null;
}

const UNREACHABLE = "could not reach the update server: ";

// A check that failed, in words; where the server could not be reached at all, the
// technical reason follows on a line of its own.
function checkFailureText(error) {
  const text = String(error);
  if (text.startsWith(UNREACHABLE))
    return `The update server could not be reached. Check the internet connection, or try again later.\n${text.slice(UNREACHABLE.length)}`;
  return `Could not check for updates: ${text}`;
}

export class UpdateFlow {
  constructor({ invoke, makeChannel, onChange }) {
    this.invoke = invoke;
    this.makeChannel = makeChannel;
    this.onChange = onChange || (() => {});
    this.state = { phase: "idle", info: null, downloaded: 0, total: null, error: null };
  }

  set(changes) {
    this.state = { ...this.state, ...changes };
    this.onChange(this.state);
  }

  busy() {
    return ["checking", "downloading", "installing", "restarting"].includes(this.state.phase);
  }

  // Nothing to check once an update waits for the restart: it is the newest one found.
  canCheck() {
    return !this.busy() && this.state.phase !== "ready";
  }

  async check() {
    if (!this.canCheck()) return;
    this.set({ phase: "checking", error: null });
    try {
      const info = await this.invoke(CHECK, {});
      this.set({ phase: info.available ? "found" : "current", info });
    } catch (error) {
      this.set({ phase: "failed", error: checkFailureText(error) });
    }
  }

  async download() {
    if (this.state.phase !== "found" && !(this.state.phase === "failed" && this.state.info?.available)) return;
    this.set({ phase: "downloading", downloaded: 0, total: null, error: null });
    const onEvent = this.makeChannel((message) => {
      if (this.state.phase !== "downloading") return;
      if (message.event === "started") this.set({ total: message.contentLength ?? null });
      else if (message.event === "progress" || message.event === "finished")
        this.set({ downloaded: message.downloaded, total: message.contentLength ?? this.state.total });
    });
    try {
      await this.invoke(DOWNLOAD, { onEvent });
      // The shell's "Quit Norvane" now asks this page to install before the program ends.
      await this.invoke("set_update_pending", { pending: true }).catch(() => null);
      this.set({ phase: "ready" });
    } catch (error) {
      this.set({ phase: "failed", error: `The update could not be downloaded: ${error}` });
    }
  }

  async install() {
    this.set({ phase: "installing", error: null });
    try {
      await this.invoke(INSTALL, {});
      return true;
    } catch (error) {
      await this.invoke("set_update_pending", { pending: false }).catch(() => null);
      this.set({ phase: "failed", info: { ...this.state.info, available: false }, error: `The update could not be installed: ${error}` });
      return false;
    }
  }

  // "Restart to update": installs, then starts the new program in place of this one.
  async restartToUpdate() {
    if (this.state.phase !== "ready") return;
    if (!(await this.install())) return;
    this.set({ phase: "restarting" });
    try {
      await this.invoke(RESTART, {});
    } catch {
      this.set({ phase: "installed" });
    }
  }

  // The tray's "Quit Norvane" while an update waits: install it, then end the program. False
  // when this page has no update waiting (the shell then ends the program by itself).
  async installOnQuit() {
    if (this.state.phase !== "ready") return false;
    await this.install();
    await this.invoke("quit_completely", {});
    return true;
  }
}
