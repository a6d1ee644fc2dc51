// The frame our windows draw themselves, as they have none from the window manager: a drag
// region that moves the window, a double click that maximises or restores it, and the
// minimise, maximise (or restore) and close buttons. Close asks the window to close as the
// window manager's button would; the native side decides (the main window goes to the tray).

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
  const maximise = root.querySelector('[data-window-action="maximize"]');
  if (maximise) followMaximised(maximise);
}

// The maximise button says what it does: "Restore" while the window is maximised, whoever
// maximised it (the button, a double click, the window manager). Every change of state
// resizes the page, which asks the window how it stands.
const PICTURES = {
  maximise: '<rect x="2.5" y="2.5" width="7" height="7"/>',
  restore: '<rect x="2.5" y="4.5" width="5" height="5"/><path d="M4.5 4.5v-2h5v5h-2"/>',
};

function showMaximised(button, maximised) {
  const name = maximised ? "Restore" : "Maximise";
  button.setAttribute("aria-label", name);
  button.title = name;
  button.dataset.maximised = String(maximised);
  const picture = button.querySelector("svg");
  if (picture) picture.innerHTML = maximised ? PICTURES.restore : PICTURES.maximise;
}

function followMaximised(button) {
  let asked = 0;
  const ask = () => {
    const mine = ++asked;
    bridge.invoke("plugin:window|is_maximized")
      .then((maximised) => { if (mine === asked) showMaximised(button, maximised === true); })
      .catch(() => {});
  };
  window.addEventListener("resize", ask);
  ask();
}

// The program's name and version, for the about line.
export async function aboutText() {
  const [name, version] = await Promise.all([
    bridge.invoke("plugin:app|name"),
    bridge.invoke("plugin:app|version"),
  ]);
  return `${name} ${version}`;
}
