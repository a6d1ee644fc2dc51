// The microphone list: what list_input_devices and default_input_device answered, turned
// into the choices of the list. The first choice ("" as its value) follows the system's
// default; the default device is marked in its own entry too.

// devices: [{ uid, name }] (anything else is skipped); defaultDevice: { uid, name } or null;
// remembered: the uid chosen before, or "". Answers { options: [{ value, label }], selected,
// hint } where hint is a text to show, or null.
export function microphoneChoices(devices, defaultDevice, remembered) {
  const list = (Array.isArray(devices) ? devices : []).filter(
    (d) => d && typeof d.uid === "string" && d.uid && typeof d.name === "string",
  );
  const defaultUid = defaultDevice && typeof defaultDevice.uid === "string" ? defaultDevice.uid : "";
  const defaultName = defaultUid ? list.find((d) => d.uid === defaultUid)?.name || defaultDevice.name || defaultUid : "";
  const options = [{ value: "", label: defaultUid ? `System default (${defaultName})` : "System default" }];
  for (const device of list) {
    const label = device.name || device.uid;
    options.push({ value: device.uid, label: device.uid === defaultUid ? `${label} (default)` : label });
  }
  const present = list.some((d) => d.uid === remembered);
  let hint = null;
  if (list.length === 0 && !defaultUid) hint = "No microphone is connected.";
  else if (!defaultUid) hint = "The system has no default microphone: choose one from the list.";
  else if (remembered && !present) hint = "The microphone chosen before is not connected; the system default is used.";
  return { options, selected: present ? remembered : "", hint };
}

// Puts the choices ([{ value, label }]) into the <select>, unless it holds them already, so
// that a list that did not change is left as it is (its chosen entry, a screen reader's place
// in it). WebKitGTK's accessibility keeps a list's former items once its options are
// replaced, and a screen reader then finds no items where the screen shows them: the list is
// given a new box at once, which gives it a new accessible object with the items it holds
// now. It keeps the keyboard focus. Answers whether the list changed.
export function showChoices(select, options) {
  const held = Array.from(select.options);
  if (held.length === options.length && options.every((o, i) => held[i].value === o.value && held[i].label === o.label)) return false;
  select.replaceChildren(...options.map((o) => new Option(o.label, o.value)));
  const display = select.style.display;
  select.style.display = "none";
  void select.offsetWidth; // laid out without a box ...
  select.style.display = display; // ... and with a new one when next drawn
  return true;
}
