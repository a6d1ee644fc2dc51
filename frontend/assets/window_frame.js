// The frame our windows draw themselves, as they have none from the window manager: a drag
// region that moves the window, a double click that maximises or restores it, and the
// minimise, maximise and close buttons. Close asks the window to close as the window
// manager's button would; the native side decides (the main window goes to the tray).

import * as bridge from "./bridge.js";

const command = (name) => bridge.invoke(`plugin:window|${name}`).catch((error) => {
  console.error(`${name}: ${error}`);
});

// Presses on the region move the window, except presses on its controls.
export function makeDraggable(region) {
  region.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.target.closest("button, input, select, a, [data-no-drag]")) return;
    event.preventDefault();
    if (event.detail === 2) command("internal_toggle_maximize");
    else command("start_dragging");
  });
}

// The buttons of a title bar, found by their data-window-action ("minimize", "maximize",
// "close").
export function wireWindowButtons(root) {
  const actions = { minimize: "minimize", maximize: "toggle_maximize", close: "close" };
  for (const button of root.querySelectorAll("[data-window-action]")) {
    const name = actions[button.dataset.windowAction];
    if (!name) continue;
    button.addEventListener("click", () => {
      // The window goes away under the pointer and the engine never hears it leave: without
      // this the button would still look hovered when the window comes back. It looks so
      // again once the pointer really moves over it.
      button.classList.add("resting");
      button.blur();
      command(name);
    });
    button.addEventListener("pointermove", () => button.classList.remove("resting"));
  }
}

// The program's name and version, for the about line.
export async function aboutText() {
  const [name, version] = await Promise.all([
    bridge.invoke("plugin:app|name"),
    bridge.invoke("plugin:app|version"),
  ]);
  return `${name} ${version}`;
}
