import { test } from "node:test";
import assert from "node:assert/strict";
import { BAR_SIZE, RecordBar, firstPlace, parsePlace, placeOnScreen } from "../../frontend/assets/record_bar.js";

const monitor = (x, y, width, height, scaleFactor = 1) => ({
  workArea: { position: { x, y }, size: { width, height } },
  scaleFactor,
});

// A host that answers the window commands the bar uses, with the main window's state and the
// bar's place as the test sets them.
function fakeHost({ mainVisible = true, mainMinimized = false, barAt = { x: 0, y: 0 } } = {}) {
  const calls = [];
  const listeners = {};
  const state = { mainVisible, mainMinimized, barAt };
  const answers = {
    "plugin:window|is_visible": () => state.mainVisible,
    "plugin:window|is_minimized": () => state.mainMinimized,
    "plugin:window|available_monitors": () => [monitor(0, 30, 1920, 1050)],
    "plugin:window|current_monitor": () => monitor(0, 30, 1920, 1050),
    "plugin:window|outer_position": () => state.barAt,
    "plugin:window|scale_factor": () => 1,
  };
  const invoke = async (command, args) => {
    if (!command.endsWith("monitors") && !command.endsWith("monitor")) calls.push([command, args]);
    return answers[command] ? answers[command]() : null;
  };
  const listen = (event, handler) => {
    listeners[event] = handler;
    return () => {};
  };
  const storage = new Map();
  const store = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) };
  return { calls, listeners, state, invoke, listen, store, storage };
}

const shown = (calls) => calls.filter(([c, a]) => a && a.label === "recordbar" && /\|(show|hide|set_position)$/.test(c))
  .map(([c, a]) => c.split("|")[1] + (c.endsWith("set_position") ? `:${a.x},${a.y}` : ""));

test("the first place is the work area's top right, in logical pixels", () => {
  assert.deepEqual(firstPlace(monitor(0, 30, 1920, 1050)), { x: 1920 - BAR_SIZE.width - 16, y: 46 });
  assert.deepEqual(firstPlace(monitor(-3840, 0, 3840, 2160, 2)), { x: -BAR_SIZE.width - 16, y: 16 });
  assert.deepEqual(firstPlace(monitor(0, 0, 200, 100)), { x: 0, y: 16 }, "narrower than the bar");
  assert.deepEqual(firstPlace(null), { x: 16, y: 16 });
});

test("a kept place is used only while a monitor shows it", () => {
  assert.deepEqual(parsePlace('{"x":10,"y":20}'), { x: 10, y: 20 });
  for (const text of [null, "", "{", '{"x":"1","y":2}', "[1,2]"]) assert.equal(parsePlace(text), null, text);
  const monitors = [monitor(0, 0, 1920, 1080)];
  assert.equal(placeOnScreen({ x: 1700, y: 10 }, monitors), true);
  assert.equal(placeOnScreen({ x: 1900, y: 10 }, monitors), false, "less than half on it");
  assert.equal(placeOnScreen({ x: 2500, y: 10 }, monitors), false);
});

test("the bar shows while recording with the window away, and comes back where it was left", async () => {
  const host = fakeHost({ mainVisible: false });
  const bar = new RecordBar({ invoke: host.invoke, listen: host.listen, storage: host.store, isHidden: () => true });
  await bar.started;
  await bar.setRecording(true);
  assert.deepEqual(shown(host.calls), ["set_position:1524,46", "show"], "tray start: shown at the top right");

  host.calls.length = 0;
  host.state.barAt = { x: 600, y: 400 }; // the person dragged it
  host.state.mainVisible = true;
  await host.listeners["main-window-shown"]();
  assert.deepEqual(shown(host.calls), ["hide"], "the window came back");
  assert.equal(host.storage.get("norvane.recordBarPlace"), '{"x":600,"y":400}');

  host.calls.length = 0;
  await host.listeners["main-window-hidden"]();
  assert.deepEqual(shown(host.calls), ["set_position:600,400", "show"], "where it was left");
  host.calls.length = 0;
  await bar.setRecording(false);
  assert.deepEqual(shown(host.calls), ["hide"], "the recording ended");
  await host.listeners["main-window-hidden"]();
  assert.deepEqual(shown(host.calls), ["hide"], "no recording, no bar");
});

test("a minimised window counts as away; a shown one does not", async () => {
  let hidden = false;
  const host = fakeHost();
  const bar = new RecordBar({ invoke: host.invoke, listen: host.listen, storage: host.store, isHidden: () => hidden });
  await bar.started;
  await bar.setRecording(true);
  assert.deepEqual(shown(host.calls), [], "recording in a shown window");
  hidden = true;
  host.state.mainMinimized = true;
  await bar.visibilityChanged();
  assert.deepEqual(shown(host.calls), ["set_position:1524,46", "show"]);
  hidden = false;
  await bar.visibilityChanged();
  assert.deepEqual(shown(host.calls).at(-1), "hide");
});
