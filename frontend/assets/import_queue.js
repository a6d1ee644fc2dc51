// The import's progress on the page: one row for each file of the queue, with how much of its
// sound is stored out of its length (a bar and the minutes), and a Stop button for the import
// in progress.

import { formatLength } from "./format.js";

// "decoding…", "4 min 10 s of 20 min", "imported", or the reason it was not.
export function progressText(row) {
  switch (row.state) {
    case "waiting":
      return "waiting";
    case "decoding":
      return "decoding…";
    case "storing":
      return `${formatLength(row.doneMs)} of ${formatLength(row.totalMs)}`;
    case "imported":
      return "imported";
    case "stopped":
      return "stopped: nothing of it kept";
    case "skipped":
      return "not started";
    default:
      return "not imported";
  }
}

// How far along a row's bar is, 0..1; null while that is not known (the bar then moves on
// its own).
export function progressShare(row) {
  if (row.state === "imported") return 1;
  if (row.state !== "storing") return row.state === "decoding" ? null : 0;
  return row.totalMs > 0 ? Math.min(1, row.doneMs / row.totalMs) : 0;
}

export class ImportQueueView {
  /** list: the <ol> the rows go in; its container is shown while an import runs. */
  constructor(list, container) {
    this.list = list;
    this.container = container;
    this.rows = [];
  }

  start(names) {
    this.rows = names.map((name) => ({ name, state: "waiting", doneMs: 0, totalMs: 0 }));
    this.container.hidden = false;
    this.render();
  }

  update(index, change) {
    Object.assign(this.rows[index], change);
    this.render();
  }

  finish() {
    this.container.hidden = true;
    this.list.replaceChildren();
  }

  render() {
    this.list.replaceChildren(...this.rows.map((row) => this.rowElement(row)));
  }

  rowElement(row) {
    const item = document.createElement("li");
    item.className = `import-row ${row.state}`;
    const name = document.createElement("span");
    name.className = "import-name";
    name.textContent = row.name;
    const bar = document.createElement("progress");
    bar.max = 1;
    const share = progressShare(row);
    if (share !== null) bar.value = share;
    bar.setAttribute("aria-label", `${row.name}: ${progressText(row)}`);
    const text = document.createElement("span");
    text.className = "import-state";
    text.textContent = progressText(row);
    item.append(name, bar, text);
    return item;
  }
}
