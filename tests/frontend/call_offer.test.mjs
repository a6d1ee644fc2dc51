// The offer to record: who is named, and when there is nothing to offer.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { callOffer, callTitle, callEndedText } = await importAsset("call_offer.js");

test("the offer names the other programs using the microphone", () => {
  const active = (bundleIds, duplexBundleIds = []) => ({ active: true, bundleIds, duplexBundleIds, cameraActive: false });
  const cases = [
    [active(["zoom"]), "zoom is using the microphone. Record it?"],
    [active(["zoom"], ["zoom"]), "zoom is using the microphone and playing sound, as in a call. Record it?"],
    [active(["firefox-esr", "pacat", "pacat"]), "firefox-esr and pacat are using the microphone. Record it?"],
    [active(["a", "b", "c"], ["c"]), "a, b and c are using the microphone and playing sound, as in a call. Record it?"],
    // This program's own capture, under either of its names, is no other program.
    [active(["norvane-desktop", "zoom"]), "zoom is using the microphone. Record it?"],
    [active(["norvane-desktop-driven"]), null],
    // A payload's keys beyond its four name no one.
    [{ ...active(["pacat"]), names: { pacat: "parecord" } }, "pacat is using the microphone. Record it?"],
    [{ active: false, bundleIds: [], duplexBundleIds: [], cameraActive: false }, null],
    [active([]), null],
    [null, null],
    [{ active: true, bundleIds: "zoom" }, null],
  ];
  for (const [payload, text] of cases) assert.equal(callOffer(payload)?.text ?? null, text, JSON.stringify(payload));
  // Shown by the name a program gives itself, where the page was told one.
  assert.equal(
    callOffer(active(["pacat", "zoom"]), { pacat: "parecord", other: "Other" }).text,
    "parecord and zoom are using the microphone. Record it?",
  );
  assert.equal(callOffer(active(["pacat"]), { pacat: 7 }).text, "pacat is using the microphone. Record it?");
});

test("a recording accepted from the offer is titled after the call, and its end is told", () => {
  const active = (bundleIds) => ({ active: true, bundleIds, duplexBundleIds: [], cameraActive: false });
  const offer = callOffer(active(["meetapp"]));
  assert.match(callTitle(offer, new Date(2026, 0, 17, 14, 30)), /^Call in meetapp, (17 Jan|Jan 17), .*30/);
  const ended = "meetapp has stopped using the microphone: the call may be over. The recording goes on until you stop it.";
  for (const [payload, text] of [
    [active(["meetapp", "norvane-desktop"]), null],
    [active(["norvane-desktop"]), ended],
    [active(["zoom"]), ended],
    [{ active: false, bundleIds: [], duplexBundleIds: [], cameraActive: false }, ended],
  ])
    assert.equal(callEndedText(offer, payload), text, JSON.stringify(payload));
  const two = callOffer(active(["zoom", "meetapp"]));
  assert.equal(callEndedText(two, active(["zoom"])), null);
  assert.equal(callEndedText(two, active([])), "zoom and meetapp have stopped using the microphone: the call may be over. The recording goes on until you stop it.");
});
