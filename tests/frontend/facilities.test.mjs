// The page's use of the desktop facilities: notifications only while the window is away, the
// record shortcut's keys, registration and changes, and the native delete confirmation.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const facilities = await importAsset("facilities.js");

// An invoke that records its calls and answers from a table (a function, a value, or an
// Error whose message it throws as the host does).
function host(answers = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const answer = typeof answers[command] === "function" ? answers[command](args) : answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer === undefined ? null : answer;
  };
  return { calls, invoke };
}

test("a notification is shown only while the main window is hidden or minimised", async () => {
  for (const [visible, minimized, shown] of [
    [true, false, false],
    [false, false, true],
    [true, true, true],
    [new Error("no such window"), false, false],
  ]) {
    const { calls, invoke } = host({ "plugin:window|is_visible": visible, "plugin:window|is_minimized": minimized });
    assert.equal(await facilities.notifyWhileAway(invoke, { title: "Recording saved", body: "b" }), shown);
    const notified = calls.filter(([command]) => command === "plugin:notification|notify");
    assert.deepEqual(notified, shown ? [["plugin:notification|notify", { title: "Recording saved", body: "b" }]] : []);
  }
});

test("the notices name the recording and what the upload left undone", () => {
  assert.deepEqual(facilities.savedNotice(" Stand-up ", 1), { title: "Recording saved", body: "“Stand-up” was saved (1 part)." });
  // A recording stopped with parts still waiting, or a program that ended with them, is not
  // called saved.
  const full = "write failed: No space left on device (os error 28)";
  assert.deepEqual(facilities.savedNotice("Stand-up", 4, { parts: 2, reason: full }), {
    title: "Recording not saved in full",
    body: `“Stand-up”: 4 parts saved, 2 parts waiting to be written (${full}). Norvane tries again by itself.`,
  });
  assert.deepEqual(facilities.lostNotice({ parts: 3, bytes: 48000, titles: ["Stand-up"] }), {
    title: "Recording not saved in full",
    body: "3 parts (48 KB) of “Stand-up” could not be written before Norvane ended.",
  });
  assert.equal(facilities.uploadNotice("", { done: 3, failed: 0, total: 3 }).body, "All 3 parts of the recording were uploaded.");
  assert.deepEqual(facilities.uploadNotice("Sync", { done: 2, failed: 1, total: 3 }), {
    title: "Upload incomplete",
    body: "2 of 3 parts of “Sync” were uploaded; 1 failed. Open Norvane to retry.",
  });
});

test("key presses in the settings field become shortcuts; a plain letter or a modifier alone does not", () => {
  const press = (key, code, mods = {}) => facilities.shortcutFromKey({ key, code, ...mods });
  for (const [event, expected] of [
    [press("r", "KeyR", { ctrlKey: true, altKey: true }), "Ctrl+Alt+R"],
    [press("R", "KeyR", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+R"],
    [press("!", "Digit1", { shiftKey: true, metaKey: true }), "Shift+Super+1"],
    [press("F9", "F9"), "F9"],
    [press(" ", "Space", { altKey: true }), "Alt+Space"],
    [press("ArrowUp", "ArrowUp", { ctrlKey: true }), "Ctrl+Up"],
    [press("r", "KeyR"), null],
    [press("Control", "ControlLeft", { ctrlKey: true }), null],
    [press("Dead", "Quote", { ctrlKey: true }), null],
  ])
    assert.equal(event, expected);
});

function memoryStorage(value = null) {
  return { value, get() { return this.value; }, set(v) { this.value = v; } };
}

test("the record shortcut: registered at start unless a reload finds it held, refused changes keep the old one", async () => {
  const taken = new Set(["Ctrl+Alt+T"]);
  const registered = new Set();
  const { calls, invoke } = host({
    "plugin:global-shortcut|is_registered": ({ shortcut }) => registered.has(shortcut),
    "plugin:global-shortcut|register": ({ shortcut }) =>
      taken.has(shortcut) ? new Error(`${shortcut} is taken by another program`) : void registered.add(shortcut),
    "plugin:global-shortcut|unregister": ({ shortcut }) => void registered.delete(shortcut),
  });
  const storage = memoryStorage();
  const shortcut = new facilities.RecordShortcut({ invoke, storage });
  await shortcut.start();
  assert.deepEqual([...registered], ["Ctrl+Alt+R"]);
  assert.ok(shortcut.pressed({ shortcut: "Ctrl+Alt+R", state: "Pressed" }));
  assert.ok(!shortcut.pressed({ shortcut: "Ctrl+Alt+X", state: "Pressed" }));

  // A reload of the page: the host still holds it, so it is not registered twice.
  const again = new facilities.RecordShortcut({ invoke, storage });
  calls.length = 0;
  await again.start();
  assert.deepEqual(calls.map(([command]) => command), ["plugin:global-shortcut|is_registered"]);

  assert.equal(await shortcut.change("Ctrl+Alt+T"), false);
  assert.equal(shortcut.refusal, "Ctrl+Alt+T is taken by another program");
  assert.equal(shortcut.error, null, "the shortcut kept works");
  assert.equal(shortcut.shortcut, "Ctrl+Alt+R");
  assert.deepEqual([...registered], ["Ctrl+Alt+R"]);

  assert.equal(await shortcut.change("Ctrl+Shift+F9"), true);
  assert.deepEqual([...registered], ["Ctrl+Shift+F9"]);
  assert.equal(shortcut.refusal, null);
  assert.equal(storage.value, "Ctrl+Shift+F9");

  // Turned off: nothing held, and the next start registers nothing.
  assert.equal(await shortcut.change(null), true);
  assert.deepEqual([...registered], []);
  const off = new facilities.RecordShortcut({ invoke, storage });
  await off.start();
  assert.deepEqual([...registered], []);
  assert.equal(off.shortcut, null);
});

test("a shortcut another program holds at start is shown as an error", async () => {
  const { invoke } = host({ "plugin:global-shortcut|register": new Error("Ctrl+Alt+R is taken by another program") });
  const shortcut = new facilities.RecordShortcut({ invoke, storage: memoryStorage() });
  await shortcut.start();
  assert.equal(shortcut.error, "Ctrl+Alt+R is taken by another program");
  assert.ok(!shortcut.pressed({ shortcut: "Ctrl+Alt+R", state: "Pressed" }));
});

test("deleting asks the desktop's message box; without one the page asks", async () => {
  for (const [answer, confirmed] of [["Delete", true], ["Cancel", false]]) {
    const { calls, invoke } = host({ "plugin:dialog|message": answer });
    assert.equal(await facilities.confirmDeletion(invoke, { title: "Sync", text: "gone" }, () => assert.fail()), confirmed);
    assert.deepEqual(calls, [
      ["plugin:dialog|message", { title: "Delete this recording?", message: "gone", kind: "warning", buttons: { ok: "Delete", cancel: "Cancel" } }],
    ]);
  }
  const { invoke } = host({ "plugin:dialog|message": new Error("This page is not running inside Norvane") });
  assert.equal(await facilities.confirmDeletion(invoke, { title: "Sync", text: "gone" }, async () => true), true);
});
