// The floating record bar (the window "recordbar"): while a recording runs and the main window
// is out of sight (in the tray or minimised), the bar shows the time, the level and Stop. It
// stands where the person last left it, at first at the top right of the work area, and goes
// away when the main window comes back or the recording ends. The bar's page (floating.js)
// follows the recorder's events by itself; this side only shows, places and hides it.

import { mainWindowAway } from "./facilities.js";

export const RECORD_BAR = "recordbar";
// The bar's window is as large as the bar: the rest of a larger transparent window would
// still catch the clicks meant for what lies below it.
export const BAR_SIZE = { width: 380, height: 52 };
const EDGE_GAP = 16; // from the work area's top and right edges
const PLACE_KEY = "norvane.recordBarPlace";

// The bar's first place: the top right corner of the work area (physical pixels and scale of
// a monitor as the host describes it), in logical pixels.
export function firstPlace(monitor, size = BAR_SIZE) {
  const scale = Number(monitor && monitor.scaleFactor) || 1;
  const area = monitor && monitor.workArea;
  if (!area) return { x: EDGE_GAP, y: EDGE_GAP };
  const left = area.position.x / scale;
  const right = left + area.size.width / scale;
  return {
    x: Math.round(Math.max(left, right - size.width - EDGE_GAP)),
    y: Math.round(area.position.y / scale + EDGE_GAP),
  };
}

// A place read back from storage: two finite numbers, or null.
export function parsePlace(text) {
  try {
    const place = JSON.parse(text);
    return place && Number.isFinite(place.x) && Number.isFinite(place.y) ? { x: place.x, y: place.y } : null;
  } catch {
    return null;
  }
}

// Whether a place (logical) shows the bar on one of the monitors: at least its half in each axis.
export function placeOnScreen(place, monitors, size = BAR_SIZE) {
  return (monitors || []).some((monitor) => {
    const scale = Number(monitor.scaleFactor) || 1;
    const x = monitor.workArea.position.x / scale, y = monitor.workArea.position.y / scale;
    const w = monitor.workArea.size.width / scale, h = monitor.workArea.size.height / scale;
    const across = Math.min(place.x + size.width, x + w) - Math.max(place.x, x);
    const down = Math.min(place.y + size.height, y + h) - Math.max(place.y, y);
    return across >= size.width / 2 && down >= size.height / 2;
  });
}

export class RecordBar {
  constructor({ invoke, listen, storage = globalThis.localStorage, isHidden = () => document.visibilityState === "hidden" }) {
    this.invoke = invoke;
    this.storage = storage;
    this.isHidden = isHidden;
    this.recording = false;
    this.away = false;
    this.shown = false;
    this.step = Promise.resolve(); // shows and hides run one after the other
    listen("main-window-hidden", () => this.setAway(true));
    listen("main-window-shown", () => this.setAway(false));
    // A start in the tray announces no hide: the page looks for itself.
    this.started = this.visibilityChanged();

  }

  // The main page's visibility changed: hidden may mean minimised, which no event announces.
  async visibilityChanged() {
    return this.setAway(this.isHidden() ? await mainWindowAway(this.invoke) : false);
  }

  setRecording(recording) {
    this.recording = recording;
    return this.follow();
  }

  setAway(away) {
    this.away = away;
    return this.follow();
  }

  follow() {
    this.step = this.step.then(() => {
      const wanted = this.recording && this.away;
      if (wanted === this.shown) return undefined;
      return wanted ? this.show() : this.hide();
    });
    return this.step;
  }

  async show() {
    this.shown = true;
    const window = { label: RECORD_BAR };
    try {
      await this.invoke("plugin:window|set_size", { ...window, ...BAR_SIZE });
      await this.invoke("plugin:window|set_position", { ...window, ...(await this.place()) });
      await this.invoke("plugin:window|show", window);
    } catch (error) {
      console.error(`record bar: ${error}`); // the recording does not depend on the bar
    }
  }

  async hide() {
    this.shown = false;
    const window = { label: RECORD_BAR };
    try {
      // Where the person left it is where it comes back next time.
      const [position, scale] = await Promise.all([
        this.invoke("plugin:window|outer_position", window),
        this.invoke("plugin:window|scale_factor", window),
      ]);
      this.remember({ x: position.x / (scale || 1), y: position.y / (scale || 1) });
    } catch {
      // no place to keep: the last one stays
    }
    await this.invoke("plugin:window|hide", window).catch((error) => console.error(`record bar: ${error}`));
  }

  // The kept place while a monitor still shows it, else the top right of the main window's
  // monitor.
  async place() {
    const kept = parsePlace(this.storage && this.storage.getItem(PLACE_KEY));
    const monitors = await this.invoke("plugin:window|available_monitors", { label: RECORD_BAR }).catch(() => []);
    if (kept && placeOnScreen(kept, monitors)) return kept;
    const monitor = await this.invoke("plugin:window|current_monitor", { label: "main" }).catch(() => null);
    return firstPlace(monitor || monitors[0]);
  }

  remember(place) {
    try {
      this.storage.setItem(PLACE_KEY, JSON.stringify({ x: Math.round(place.x), y: Math.round(place.y) }));
    } catch {
      // a full or missing storage: the bar starts at the top right next time
    }
  }
}

// What the person reads when a recording starts (by the shortcut or the tray) while the main
// window is out of sight.
export function startedNotice(title) {
  const name = title && title.trim() ? `“${title.trim()}”` : "A recording";
  return {
    title: "Recording started",
    body: `${name} is being recorded. The record bar shows the time and stops it.`,
  };
}
