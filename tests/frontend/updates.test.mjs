// The page's update flow around the native commands: what it says at each step, that a
// downloaded update is marked pending for the tray's quit, and what a failed install or a
// program without restart leaves the person with.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { UpdateFlow, updateStatusText } = await importAsset("updates.js");

const FOUND = { available: true, version: "0.9.184", currentVersion: "0.9.183", notes: "Faster.", date: null };

// A flow over scripted answers: a value, or an Error whose message the command rejects with.
function flowWith(answers) {
  const calls = [];
  const texts = [];
  const flow = new UpdateFlow({
    invoke: async (command, args) => {
      calls.push(command === "set_update_pending" ? `${command} ${args.pending}` : command);
      const answer = answers[command];
      if (answer instanceof Error) throw answer.message;
      if (command === "plugin:updater|download") {
        args.onEvent.send({ event: "started", contentLength: 2000 });
        args.onEvent.send({ event: "progress", downloaded: 1000, contentLength: 2000 });
        texts.push(updateStatusText(flow.state));
      }
      return answer ?? null;
    },
    makeChannel: (onmessage) => ({ send: onmessage }),
    onChange: () => {},
  });
  return { flow, calls, texts };
}

test("found, downloaded with its progress, pending for the quit, installed on restart", async () => {
  const { flow, calls, texts } = flowWith({ "plugin:updater|check": FOUND, "plugin:updater|install": { version: "0.9.184" } });
  await flow.check();
  assert.equal(updateStatusText(flow.state), "Norvane 0.9.184 is available. You have 0.9.183.");
  await flow.download();
  assert.deepEqual(texts, ["Downloading Norvane 0.9.184… 1.0 KB of 2.0 KB"]);
  assert.equal(flow.state.phase, "ready");
  await flow.check();
  assert.equal(flow.state.phase, "ready", "the waiting update stays what the restart installs");
  await flow.restartToUpdate();
  assert.deepEqual(calls, [
    "plugin:updater|check",
    "plugin:updater|download",
    "set_update_pending true",
    "plugin:updater|install",
    "plugin:process|restart",
  ]);
  assert.equal(flow.state.phase, "restarting");
});

test("a program that cannot restart says the update starts next time", async () => {
  const { flow } = flowWith({ "plugin:updater|check": FOUND, "plugin:process|restart": new Error("not available") });
  await flow.check();
  await flow.download();
  await flow.restartToUpdate();
  assert.equal(updateStatusText(flow.state), "Norvane 0.9.184 is installed. It starts the next time you start Norvane.");
});

test("a failed install is shown, no longer pending, and the tray's quit still ends the program", async () => {
  const folder = "cannot install the update: the folder /usr/bin is not writable";
  const { flow, calls } = flowWith({ "plugin:updater|check": FOUND, "plugin:updater|install": new Error(folder) });
  await flow.check();
  await flow.download();
  assert.equal(await flow.installOnQuit(), true);
  assert.equal(updateStatusText(flow.state), `The update could not be installed: ${folder}`);
  assert.deepEqual(calls.slice(-3), ["plugin:updater|install", "set_update_pending false", "quit_completely"]);
  assert.equal(await flow.installOnQuit(), false, "nothing waits any more");
});

test("nothing newer, and a check that fails, read as such", async () => {
  const { flow } = flowWith({ "plugin:updater|check": { ...FOUND, available: false, version: "0.9.183" } });
  await flow.check();
  assert.equal(updateStatusText(flow.state), "Norvane 0.9.183 is up to date.");
  const failing = flowWith({ "plugin:updater|check": new Error("could not reach the update server: timeout") }).flow;
  await failing.check();
  assert.equal(
    updateStatusText(failing.state),
    "The update server could not be reached. Check the internet connection, or try again later.\ntimeout",
  );
});
