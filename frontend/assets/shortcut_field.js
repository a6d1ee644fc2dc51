// The settings' field for the record shortcut. It shows the shortcut and takes a new one
// only after "Change": then the keys pressed (with Ctrl, Alt or Super, or a function key) are
// tried at once, or a shortcut typed into the field is tried with Enter; Escape, or leaving
// the field, keeps the old one. A refusal (keys other programs use, keys another program
// holds) is shown in words and the field waits for other keys. The host decides what is
// refused, so the field and any other caller meet the same rules.
import { shortcutFromKey } from "./facilities.js";

// A key press that names a shortcut rather than typing into the field.
function isCombination(event) {
  return event.ctrlKey || event.altKey || event.metaKey || /^F\d+$/.test(event.key);
}

// input, change, clear, error: the field's elements; shortcut: a RecordShortcut; describe:
// turns a refusal into the text shown. Answers { render, get capturing }.
export function attachShortcutField({ input, change, clear, error, shortcut, describe = String }) {
  let capturing = false;
  let refusal = null; // the last refusal while choosing

  function render() {
    const text = refusal || (shortcut.error ? describe(shortcut.error) : "");
    error.textContent = text;
    error.hidden = !text;
    input.readOnly = !capturing;
    change.textContent = capturing ? "Cancel" : "Change";
    input.placeholder = capturing ? "Press the new keys" : "";
    if (!capturing) input.value = shortcut.shortcut || "None";
  }

  function begin() {
    capturing = true;
    refusal = null;
    input.value = "";
    render();
    input.focus();
  }

  function end() {
    capturing = false;
    refusal = null;
    render();
  }

  async function take(next) {
    if (await shortcut.change(next)) {
      end();
      change.focus();
      return;
    }
    refusal = describe(shortcut.refusal);
    input.value = "";
    render();
  }

  change.addEventListener("click", () => (capturing ? end() : begin()));
  // Pressing "Cancel" keeps the focus in the field, so that its click, not the field's blur,
  // ends the choosing (the click would otherwise begin it again).
  change.addEventListener("mousedown", (event) => {
    if (capturing) event.preventDefault();
  });
  input.addEventListener("blur", () => {
    if (capturing) end();
  });
  input.addEventListener("keydown", (event) => {
    if (!capturing) return;
    const plain = !isCombination(event) && !event.shiftKey;
    if (plain && event.key === "Escape") {
      event.preventDefault();
      end();
    } else if (plain && event.key === "Enter") {
      event.preventDefault();
      const typed = input.value.trim();
      if (typed) take(typed);
    } else if (isCombination(event)) {
      const pressed = shortcutFromKey(event);
      if (!pressed) return; // only modifiers so far
      event.preventDefault();
      input.value = pressed;
      take(pressed);
    }
  });
  clear.addEventListener("click", async () => {
    await shortcut.change(null);
    end();
  });

  render();
  return {
    render,
    // Keys pressed while choosing are the choice, not a command.
    get capturing() {
      return capturing;
    },
  };
}
