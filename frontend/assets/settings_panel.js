// The settings at the foot of the main window: launch at login, the theme, the system's own
// settings panes, and updates (check, download with its progress, restart to update). Texts
// from the native side and the update server go on the page as text, never as markup.

import { errorText } from "./upload.js";
import { UpdateFlow, downloadPercent, updateStatusText } from "./updates.js";

// Wires the settings' controls; answers the update flow, which the tray's quit also uses.
export function attachSettings({ invoke, makeChannel }) {
  attachDesktopSettings(invoke);
  return attachUpdates(invoke, makeChannel);
}

function attachDesktopSettings(invoke) {
  const settingsMessage = document.getElementById("settings-message");
  const autostartToggle = document.getElementById("autostart-toggle");
  const themeSelect = document.getElementById("theme-select");
  const settingsProblem = (error) => {
    settingsMessage.textContent = error ? errorText(error) : "";
  };
  invoke("get_autostart", {}).then(
    (on) => (autostartToggle.checked = on === true),
    (error) => ((autostartToggle.disabled = true), settingsProblem(error)),
  );
  autostartToggle.addEventListener("change", () =>
    invoke("set_autostart", { enabled: autostartToggle.checked }).then(() => settingsProblem(null), settingsProblem),
  );
  themeSelect.value = localStorage.getItem("norvane.theme") || "system";
  const applyTheme = () => {
    localStorage.setItem("norvane.theme", themeSelect.value);
    return invoke("set_theme", { mode: themeSelect.value }).then(() => settingsProblem(null), settingsProblem);
  };
  if (themeSelect.value !== "system") applyTheme();
  themeSelect.addEventListener("change", applyTheme);
  for (const button of document.querySelectorAll("[data-settings-pane]"))
    button.addEventListener("click", () =>
      invoke("open_settings_pane", { pane: button.dataset.settingsPane }).then(() => settingsProblem(null), settingsProblem),
    );
}

function attachUpdates(invoke, makeChannel) {
  const els = {
    check: document.getElementById("update-check"),
    status: document.getElementById("update-status"),
    notes: document.getElementById("update-notes"),
    progress: document.getElementById("update-progress"),
    download: document.getElementById("update-download"),
    restart: document.getElementById("update-restart"),
  };
  const show = (state) => {
    els.status.textContent = updateStatusText(state);
    els.status.className = state.phase === "failed" ? "update-error" : "hint";
    const notes = state.info && state.info.available && state.phase !== "failed" ? state.info.notes : "";
    els.notes.textContent = notes || "";
    els.notes.hidden = !notes;
    const percent = downloadPercent(state);
    els.progress.hidden = state.phase !== "downloading" && state.phase !== "ready";
    els.progress.setAttribute("aria-valuenow", String(percent ?? 0));
    els.progress.querySelector(".progress-fill").style.width = `${percent ?? 0}%`;
    els.check.disabled = !update.canCheck();
    els.download.hidden = state.phase !== "found";
    els.restart.hidden = state.phase !== "ready";
  };
  const update = new UpdateFlow({ invoke, makeChannel, onChange: show });
  els.check.addEventListener("click", () => update.check());
  els.download.addEventListener("click", () => update.download());
  els.restart.addEventListener("click", () => update.restartToUpdate());
  return update;
}
