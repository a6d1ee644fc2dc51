// The offer to record: who is named, and when there is nothing to offer.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { callOffer } = await importAsset("call_offer.js");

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
    [{ active: false, bundleIds: [], duplexBundleIds: [], cameraActive: false }, null],
    [active([]), null],
    [null, null],
    [{ active: true, bundleIds: "zoom" }, null],
  ];
  for (const [payload, text] of cases) assert.equal(callOffer(payload)?.text ?? null, text, JSON.stringify(payload));
});
