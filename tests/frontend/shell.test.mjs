// The page's side of the tray: the icon follows the recording once per change, the menu's
// clicks, and the complete quit that asks first while recording.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const shell = await importAsset("shell.js");

function recordingInvoke(answers = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    if (answers[command] instanceof Error) throw answers[command].message;
    return null;
  };
  return { calls, invoke };
}

test("the tray follows the recording, once per change, and back to the default after it", async () => {
  const { calls, invoke } = recordingInvoke();
  const tray = new shell.TrayPresence(invoke);
  await tray.update(false, null);
  assert.deepEqual(calls, [], "idle at start: nothing to change");
  await tray.update(true, "Weekly sync");
  await tray.update(true, "Weekly sync");
  await tray.update(false, "Weekly sync");
  assert.deepEqual(calls, [
    ["set_tray_recording", { recording: true }],
    ["set_tray_title", { title: "Norvane – recording “Weekly sync”" }],
    ["set_tray_recording", { recording: false }],
    ["set_tray_title", { title: null }],
  ]);
});

test("a program without a tray does not stop the recording's updates", async () => {
  const { calls, invoke } = recordingInvoke({ set_tray_recording: new Error("tray icon not found") });
  const tray = new shell.TrayPresence(invoke);
  await tray.update(true, "  ");
  assert.deepEqual(calls[1], ["set_tray_title", { title: "Norvane – recording" }]);
});

test("Open Norvane shows the main window; other ids are the page menu's", async () => {
  const { calls, invoke } = recordingInvoke();
  const others = [];
  await shell.handleTrayClick("open-app", { invoke, onOther: (id) => others.push(id) });
  await shell.handleTrayClick("settings", { invoke, onOther: (id) => others.push(id) });
  assert.deepEqual(calls, [["show_main_window", {}]]);
  assert.deepEqual(others, ["settings"]);
});

test("quitting asks first while recording and keeps the recording's last part", async () => {
  for (const [recording, answer, expected] of [
    [false, null, ["quit_completely"]],
    [true, true, ["stop", "quit_completely"]],
    [true, false, []],
  ]) {
    const steps = [];
    let asked = false;
    const quit = await shell.quitCompletely({
      recording,
      confirm: async () => ((asked = true), answer),
      stopRecording: async () => steps.push("stop"),
      invoke: async (command) => steps.push(command),
    });
    assert.deepEqual(steps, expected);
    assert.equal(asked, recording);
    assert.equal(quit, expected.length > 0);
  }
});

test("the notice says whether the recording went on", () => {
  assert.match(shell.quitInterceptedText(true), /went on recording/);
  assert.doesNotMatch(shell.quitInterceptedText(false), /recording/);
});
