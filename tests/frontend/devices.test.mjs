// The microphone list: the default marked, the remembered choice kept only while present.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { microphoneChoices } = await importAsset("devices.js");

const desk = { uid: "desk", name: "Desk Mic" };
const usb = { uid: "usb", name: "USB Mic" };

test("the default is marked and a remembered microphone is chosen while it is present", () => {
  const cases = [
    { devices: [desk, usb], def: usb, remembered: "", selected: "", labels: ["System default (USB Mic)", "Desk Mic", "USB Mic (default)"], hint: null },
    { devices: [desk, usb], def: usb, remembered: "desk", selected: "desk", labels: ["System default (USB Mic)", "Desk Mic", "USB Mic (default)"], hint: null },
    { devices: [desk], def: desk, remembered: "usb", selected: "", labels: ["System default (Desk Mic)", "Desk Mic (default)"], hint: /not connected/ },
    { devices: [], def: null, remembered: "desk", selected: "", labels: ["System default"], hint: /No microphone is connected/ },
    { devices: [desk], def: null, remembered: "", selected: "", labels: ["System default", "Desk Mic"], hint: /no default microphone/ },
    // Entries the page cannot use are left out; a nameless one shows its uid.
    { devices: [null, { uid: "" , name: "x" }, { uid: "bare", name: "" }], def: null, remembered: "", selected: "", labels: ["System default", "bare"], hint: /no default/ },
  ];
  for (const c of cases) {
    const got = microphoneChoices(c.devices, c.def, c.remembered);
    assert.deepEqual(got.options.map((o) => o.label), c.labels);
    assert.equal(got.selected, c.selected);
    if (c.hint) assert.match(got.hint, c.hint);
    else assert.equal(got.hint, null);
  }
});
