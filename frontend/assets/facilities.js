// The page's use of the desktop's facilities: a notification when something finishes while
// the main window is put away, the global shortcut that starts and stops recording, and the
// native message box for confirmations that destroy something.

import { formatBytes } from "./format.js";

// Whether the main window is out of sight (in the tray, or minimised). A host that cannot
// say counts as showing it: no notification is better than one too many.
export async function mainWindowAway(invoke) {
  try {
    const [visible, minimized] = await Promise.all([
      invoke("plugin:window|is_visible", { label: "main" }),
      invoke("plugin:window|is_minimized", { label: "main" }),
    ]);
    return visible === false || minimized === true;
  } catch {
    return false;
  }
}

// Tells the person about something that finished while the window is away; a click on the
// notification brings the window back (see showWindowOnNotificationClick). Answers whether
// one was shown.
export async function notifyWhileAway(invoke, { title, body }) {
  if (!(await mainWindowAway(invoke))) return false;
  try {
    await invoke("plugin:notification|notify", { title, body });
    return true;
  } catch {
    return false; // a desktop without notifications: the list shows the outcome anyway
  }
}

export function showWindowOnNotificationClick(listen, invoke) {
  return listen("notification-action", () => invoke("show_main_window", {}).catch(() => null));
}

const partsText = (n) => `${n} ${n === 1 ? "part" : "parts"}`;

// What the person reads about a recording that was saved (held: { parts, reason } when some
// of its parts still wait to be written), or an upload that ended.
export function savedNotice(title, parts, held = null) {
  const name = title && title.trim() ? `“${title.trim()}”` : "The recording";
  if (held)
    return {
      title: "Recording not saved in full",
      body: `${name}: ${partsText(parts)} saved, ${partsText(held.parts)} waiting to be written (${held.reason}). Norvane tries again by itself.`,
    };
  return {
    title: "Recording saved",
    body: `${name} was saved (${partsText(parts)}).`,
  };
}

// Parts that were still held when the program ended: lost, and the person is told.
export function lostNotice({ parts, bytes, titles }) {
  const names = titles.length ? ` of ${titles.map((t) => `“${t}”`).join(", ")}` : "";
  return {
    title: "Recording not saved in full",
    body: `${partsText(parts)} (${formatBytes(bytes)})${names} could not be written before Norvane ended.`,
  };
}

export function uploadNotice(title, { done, failed, total }) {
  const name = title && title.trim() ? `“${title.trim()}”` : "the recording";
  if (failed > 0)
    return {
      title: "Upload incomplete",
      body: `${done} of ${total} parts of ${name} were uploaded; ${failed} failed. Open Norvane to retry.`,
    };
  return { title: "Upload finished", body: `All ${total} ${total === 1 ? "part" : "parts"} of ${name} were uploaded.` };
}

// ---- the global shortcut -------------------------------------------------------------------

export const DEFAULT_RECORD_SHORTCUT = "Ctrl+Alt+R";

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "Super", "OS", "AltGraph", "CapsLock", "NumLock"]);
const KEY_NAMES = {
  " ": "Space",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  "+": "Plus",
  "-": "Minus",
  ",": "Comma",
  ".": "Period",
  "/": "Slash",
};

// The shortcut a key press in the settings field stands for ("Ctrl+Alt+R"), or null while only
// modifiers are down or without a modifier (a letter alone would be taken from every program).
export function shortcutFromKey({ key, code, ctrlKey, altKey, shiftKey, metaKey }) {
  if (!key || MODIFIER_KEYS.has(key)) return null;
  let name;
  if (/^Key[A-Z]$/.test(code || "")) name = code.slice(3);
  else if (/^Digit[0-9]$/.test(code || "")) name = code.slice(5);
  else if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) name = key;
  else if (KEY_NAMES[key]) name = KEY_NAMES[key];
  else if (["Enter", "Tab", "Home", "End", "PageUp", "PageDown", "Insert", "Delete", "Backspace", "Pause"].includes(key)) name = key;
  else if (key.length === 1) name = key.toUpperCase();
  else return null;
  const modifiers = [ctrlKey && "Ctrl", altKey && "Alt", shiftKey && "Shift", metaKey && "Super"].filter(Boolean);
  const isFunctionKey = /^F\d+$/.test(name);
  if (modifiers.length === 0 && !isFunctionKey) return null;
  return [...modifiers, name].join("+");
}

// The one global shortcut that starts and stops recording: registered with the desktop, kept
// in the page's storage, changed from the settings. `error` holds why the kept shortcut could
// not be registered at start (another program holds the keys, say) until a change succeeds;
// `refusal` why the last change was refused (the shortcut before it stays).
export class RecordShortcut {
  constructor({ invoke, storage, fallback = DEFAULT_RECORD_SHORTCUT }) {
    this.invoke = invoke;
    this.storage = storage;
    const kept = storage.get();
    this.shortcut = kept === null ? fallback : kept || null; // "" is "none"
    this.active = false; // whether this.shortcut is registered
    this.error = null;
    this.refusal = null;
  }

  // Registers the kept shortcut; a page that reloaded finds it registered already.
  async start() {
    if (!this.shortcut) return;
    try {
      if (!(await this.invoke("plugin:global-shortcut|is_registered", { shortcut: this.shortcut })))
        await this.invoke("plugin:global-shortcut|register", { shortcut: this.shortcut });
      this.active = true;
      this.error = null;
    } catch (error) {
      this.active = false;
      this.error = String(error);
    }
  }

  // Takes the new shortcut (null for none). The old one is given up only once the new one is
  // held, so a refused change keeps what worked. Answers whether the change was made.
  async change(next) {
    this.refusal = null;
    if (next === this.shortcut && (this.active || !next)) return true;
    if (next) {
      try {
        await this.invoke("plugin:global-shortcut|register", { shortcut: next });
      } catch (error) {
        this.refusal = String(error);
        return false;
      }
    }
    if (this.shortcut && this.active)
      await this.invoke("plugin:global-shortcut|unregister", { shortcut: this.shortcut }).catch(() => null);
    this.shortcut = next;
    this.active = Boolean(next);
    this.error = null;
    this.storage.set(next || "");
    return true;
  }

  // Whether a "global-shortcut" event is a press of this shortcut.
  pressed(payload) {
    return Boolean(this.active && payload && payload.shortcut === this.shortcut && payload.state !== "Released");
  }
}

// ---- confirmations -------------------------------------------------------------------------

// Asks through the desktop's own message box whether to delete; true for "Delete". Where the
// host has no message box (the page in a browser), `fallback` asks instead.
export async function confirmDeletion(invoke, { title, text }, fallback) {
  let answer;
  try {
    answer = await invoke("plugin:dialog|message", {
      title: "Delete this recording?",
      message: text,
      kind: "warning",
      buttons: { ok: "Delete", cancel: "Cancel" },
    });
  } catch {
    return fallback ? fallback({ title, text }) : false;
  }
  return answer === "Delete";
}
