import { test } from "node:test";
import assert from "node:assert/strict";
import { DesktopPresence, sleepText, trayMenuEntries } from "../../frontend/assets/desktop.js";

function recordingInvoke(failing = new Set()) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    if (failing.has(command)) throw `${command} failed`;
    return null;
  };
  return { calls, invoke };
}

test("a recording keeps the computer awake and swaps the tray's start item for stop", async () => {
  const { calls, invoke } = recordingInvoke(new Set(["set_sleep_assertion"]));
  const presence = new DesktopPresence(invoke);
  await presence.update(true);
  await presence.update(true); // no change, nothing sent
  await presence.setCompact(true);
  await presence.update(false);
  assert.deepEqual(
    calls.map(([command, args]) => command + (args.active !== undefined ? `:${args.active}` : "")),
    [
      "set_sleep_assertion:true",
      "set_tray_menu",
      "enter_compact_recording",
      "set_sleep_assertion:false",
      "set_tray_menu",
      "exit_compact_recording",
    ],
  );
  assert.deepEqual(calls[1][1].entries.map((e) => e.id), trayMenuEntries(true).map((e) => e.id));
  assert.equal(calls[1][1].entries[1].id, "stop-recording");
  assert.equal(calls[4][1].entries[1].id, "start-recording");
});

test("a sleep during a recording is told when the computer wakes", () => {
  const presence = new DesktopPresence(async () => null);
  assert.equal(presence.sleepWake({ awake: false, atMs: 0 }), null); // not recording
  presence.recording = true;
  const slept = new Date(2026, 0, 5, 10, 2, 11).getTime();
  assert.equal(presence.sleepWake({ awake: false, atMs: slept }), null);
  assert.equal(
    presence.sleepWake({ awake: true, atMs: slept + 38 * 60_000 + 46_000 }),
    "The computer slept from 10:02:11 to 10:40:57 (38:46) during this recording.",
  );
  assert.equal(sleepText(null, 5), null);
});
