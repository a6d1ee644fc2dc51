// The microphone list: the default marked, the remembered choice kept only while present.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { microphoneChoices, showChoices } = await importAsset("devices.js");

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

// A <select> as far as showChoices uses it: its options, and the display it was laid out with.
function fakeSelect(labels) {
  const select = {
    options: labels.map((label) => ({ label, value: label.toLowerCase() })),
    style: { display: "" },
    layouts: [],
    replaceChildren(...options) {
      this.options = options;
    },
    get offsetWidth() {
      this.layouts.push(this.style.display);
      return 100;
    },
  };
  return select;
}

test("the list is filled only when its choices changed, and then laid out anew", () => {
  globalThis.Option = class {
    constructor(label, value) {
      Object.assign(this, { label, value });
    }
  };
  const same = fakeSelect(["Default", "Desk"]);
  const kept = same.options;
  assert.equal(showChoices(same, [{ label: "Default", value: "default" }, { label: "Desk", value: "desk" }]), false);
  assert.equal(same.options, kept, "the same options stay, with the person's place in them");
  assert.deepEqual(same.layouts, []);

  for (const choices of [[{ label: "Default", value: "default" }], [{ label: "Default", value: "default" }, { label: "Desk (default)", value: "desk" }]]) {
    const select = fakeSelect(["Default", "Desk"]);
    assert.equal(showChoices(select, choices), true);
    assert.deepEqual(select.options.map((o) => o.label), choices.map((c) => c.label));
    // Without a box once, so that the list's accessible object is made anew with its items.
    assert.deepEqual(select.layouts, ["none"]);
    assert.equal(select.style.display, "");
  }
});
