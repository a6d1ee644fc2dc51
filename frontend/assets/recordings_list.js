// The list of stored recordings in the main window: their titles, lengths and parts, the space
// they use, their uploads (progress, each part's outcome, kept in the recording's manifest so
// that it is still shown after a restart) and their deletion. Texts from the native side go on
// the page with textContent, never as HTML.

import { confirmDeletion, notifyWhileAway, uploadNotice } from "./facilities.js";
import { formatBytes, formatDateTime, formatLength, plural } from "./format.js";
import { sortSessions, summarize } from "./sessions.js";
import { SessionUpload, chunkFileName, errorText, urlProblem } from "./upload.js";

export class RecordingsList {
  /**
   * invoke: the bridge's invoke. el: the list's elements (storage, sessionsMessage, list,
   * template, uploadUrl, deleteDialog, deleteText). liveRow(): the recording being made, as a
   * row, or null. remember(key, value): keeps a setting of the page.
   */
  constructor({ invoke, el, liveRow, remember }) {
    Object.assign(this, { invoke, el, liveRow, remember });
    this.rows = [];
    this.uploads = new Map(); // sessionId -> SessionUpload
    this.openDetails = new Set();
    // Writes of one manifest run one after another, and only when the outcomes changed.
    this.manifestWrites = new Map(); // sessionId -> { chain, written }
    el.uploadUrl.addEventListener("input", () => el.uploadUrl.setCustomValidity(""));
  }

  // Reads the recordings and the space figures afresh.
  async refresh() {
    const { el } = this;
    const [list, used, free] = await Promise.allSettled([
      this.invoke("session_list", {}),
      this.invoke("session_disk_usage", {}),
      this.invoke("recordings_free_space", {}),
    ]);
    const parts = [];
    parts.push(used.status === "fulfilled" ? `Recordings use ${formatBytes(used.value)}` : `Space used is unknown (${errorText(used.reason)})`);
    parts.push(free.status === "fulfilled" ? `${formatBytes(free.value)} free on this disk` : `free space is unknown (${errorText(free.reason)})`);
    el.storage.textContent = parts.join(" · ");

    if (list.status === "rejected") {
      el.sessionsMessage.textContent = `The recordings could not be listed: ${errorText(list.reason)}`;
      el.sessionsMessage.className = "list-message error";
      return;
    }
    this.rows = sortSessions((Array.isArray(list.value) ? list.value : []).map(summarize));
    el.sessionsMessage.className = "list-message";
    el.sessionsMessage.textContent = this.rows.length === 0 ? "No recordings yet. Recorded meetings appear here." : "";
    this.render();
  }

  render() {
    const { el } = this;
    const liveRow = this.liveRow();
    const live = liveRow ? liveRow.sessionId : null;
    const shown = live ? [liveRow, ...this.rows.filter((r) => r.sessionId !== live)] : this.rows;
    if (live) el.sessionsMessage.textContent = "";
    const focused = document.activeElement && document.activeElement.closest(".session");
    const focusKey = focused ? [focused.dataset.sessionId, document.activeElement.className] : null;
    el.list.replaceChildren(...shown.map((row) => this.item(row, row.sessionId === live)));
    if (focusKey) {
      const again = [...el.list.children].find((li) => li.dataset.sessionId === focusKey[0]);
      const target = again && [...again.querySelectorAll("button, summary")].find((b) => b.className === focusKey[1]);
      if (target) target.focus();
    }
  }

  item(row, live) {
    const item = this.el.template.content.firstElementChild.cloneNode(true);
    item.dataset.sessionId = row.sessionId;
    item.querySelector(".session-title").textContent = row.title;
    const meta = [
      row.startedAt ? formatDateTime(row.startedAt) : "Date unknown",
      live
        ? "recording now"
        : row.durationMs > 0
          ? `${row.approximate ? "about " : ""}${formatLength(row.durationMs)}`
          : "length unknown",
      plural(row.chunkIndices.length, "part", "parts"),
    ];
    if (!live && (row.state === "recording" || row.state === "interrupted")) meta.push("ended unexpectedly");
    // Parts that could not be written are a gap of their own kind: what the disk lacks.
    const gaps = row.gaps || [];
    const lost = gaps.filter((gap) => Number(gap.lostParts) > 0);
    const lostParts = lost.reduce((sum, gap) => sum + Number(gap.lostParts), 0);
    if (lostParts) meta.push(`${plural(lostParts, "part", "parts")} not saved (${formatLength(lost.reduce((sum, gap) => sum + (Number(gap.missingMs) || 0), 0))})`);
    const cuts = gaps.length - lost.length;
    if (cuts) meta.push(`cut ${plural(cuts, "time", "times")}`);
    item.querySelector(".session-meta").textContent = meta.join(" · ");

    const uploadButton = item.querySelector(".upload-button");
    const deleteButton = item.querySelector(".delete-button");
    uploadButton.setAttribute("aria-label", `Upload ${row.title}`);
    deleteButton.setAttribute("aria-label", `Delete ${row.title}`);
    // An upload of an earlier run of the program, as its manifest kept it.
    const upload = this.uploads.get(row.sessionId) || (!live && row.uploads ? this.makeUpload(row, row.uploads.url, row.uploads) : undefined);
    uploadButton.disabled = live || row.chunkIndices.length === 0 || Boolean(upload && upload.running);
    deleteButton.disabled = live || Boolean(upload && upload.running);
    uploadButton.addEventListener("click", () => this.startUpload(row));
    deleteButton.addEventListener("click", () => this.confirmDelete(row));
    if (upload) this.renderUpload(item, upload);
    return item;
  }

  // An upload's progress and outcome, scrolled into view where the list hides them.
  showUploadStatus(sessionId) {
    const item = [...this.el.list.children].find((li) => li.dataset.sessionId === sessionId);
    const status = item && item.querySelector(".upload-status");
    if (status && !status.hidden) status.scrollIntoView({ block: "nearest" });
  }

  renderUpload(item, upload) {
    const status = item.querySelector(".upload-status");
    status.hidden = false;
    const c = upload.counts();
    const finished = c.done + c.failed;
    const percent = c.total ? Math.round((finished / c.total) * 100) : 100;
    const bar = status.querySelector(".progress");
    bar.setAttribute("aria-valuenow", String(percent));
    bar.firstElementChild.style.width = `${percent}%`;
    bar.classList.toggle("has-failures", c.failed > 0);
    let summary;
    if (upload.running) summary = `Uploading part ${Math.min(finished + 1, c.total)} of ${c.total}…`;
    else if (c.failed) summary = `${c.done} of ${c.total} parts uploaded, ${c.failed} failed.`;
    else summary = `All ${plural(c.total, "part", "parts")} uploaded.`;
    status.querySelector(".upload-summary").textContent = summary;

    const retryAll = status.querySelector(".retry-all-button");
    retryAll.hidden = upload.running || c.failed === 0;
    retryAll.addEventListener("click", () => this.retryUpload(upload));

    const list = status.querySelector(".chunk-outcomes");
    const details = status.querySelector(".upload-details");
    details.open = c.failed > 0 || this.openDetails.has(upload.sessionId);
    details.addEventListener("toggle", () => {
      if (details.open) this.openDetails.add(upload.sessionId);
      else this.openDetails.delete(upload.sessionId);
    });
    list.replaceChildren(
      ...[...upload.outcomes.entries()].sort((a, b) => a[0] - b[0]).map(([index, outcome]) => this.outcomeItem(upload, index, outcome)),
    );
  }

  outcomeItem(upload, index, outcome) {
    const li = document.createElement("li");
    li.className = `chunk chunk-${outcome.state}`;
    const name = document.createElement("span");
    name.className = "mono";
    name.textContent = chunkFileName(index);
    const text = document.createElement("span");
    text.className = "chunk-text";
    text.textContent =
      outcome.state === "done" ? "uploaded" : outcome.state === "failed" ? outcome.error : outcome.state === "uploading" ? "uploading…" : "waiting";
    li.append(name, text);
    if (outcome.state === "failed" && !upload.running) {
      const retry = document.createElement("button");
      retry.type = "button";
      retry.className = "secondary small";
      retry.textContent = "Retry";
      retry.setAttribute("aria-label", `Retry ${chunkFileName(index)}`);
      retry.addEventListener("click", () => this.retryUpload(upload, index));
      li.append(retry);
    }
    return li;
  }

  // The address in the field, checked; null (and the field says why) when it cannot be used.
  currentUploadUrl() {
    const field = this.el.uploadUrl;
    const url = field.value.trim();
    const problem = urlProblem(url);
    if (problem) {
      field.setCustomValidity(problem);
      field.reportValidity();
      field.focus();
      return null;
    }
    field.setCustomValidity("");
    this.remember("uploadUrl", url);
    return url;
  }

  makeUpload(row, url, previous = null) {
    const upload = new SessionUpload({
      invoke: this.invoke,
      sessionId: row.sessionId,
      chunkIndices: row.chunkIndices,
      url,
      previous,
      onChange: () => {
        this.keepUploadOutcomes(row, upload);
        this.render();
      },
    });
    this.uploads.set(row.sessionId, upload);
    return upload;
  }

  startUpload(row) {
    const url = this.currentUploadUrl();
    if (!url) return;
    this.runUpload(row.sessionId, this.makeUpload(row, url).run(), row.title);
  }

  // A retry goes to the address now in the field, which may have been corrected since.
  retryUpload(upload, index) {
    const url = this.currentUploadUrl();
    if (!url) return;
    const row = this.rows.find((r) => r.sessionId === upload.sessionId);
    this.runUpload(upload.sessionId, upload.retry(index, url), row ? row.title : "");
  }

  // Each part's outcome goes into the recording's manifest (beside what the recorder wrote
  // there), so that it is still shown after the program restarts.
  keepUploadOutcomes(row, upload) {
    if (!row.manifest) return; // not a recording of ours: its folder is left as it is
    const record = upload.record();
    const key = JSON.stringify(record);
    const entry = this.manifestWrites.get(row.sessionId) || { chain: Promise.resolve(), written: JSON.stringify(row.uploads) };
    this.manifestWrites.set(row.sessionId, entry);
    if (entry.written === key) return;
    entry.written = key;
    row.manifest = { ...row.manifest, uploads: record };
    row.uploads = record;
    const json = JSON.stringify(row.manifest);
    entry.chain = entry.chain.then(() =>
      this.invoke("session_write_manifest", { sessionId: row.sessionId, json }).catch((error) => {
        this.el.sessionsMessage.className = "list-message error";
        this.el.sessionsMessage.textContent = `The upload results of “${row.title}” could not be kept: ${errorText(error)}`;
      }),
    );
  }

  async runUpload(sessionId, running, title) {
    this.render();
    this.showUploadStatus(sessionId);
    await running;
    this.render();
    this.showUploadStatus(sessionId);
    const upload = this.uploads.get(sessionId);
    if (upload) notifyWhileAway(this.invoke, uploadNotice(title, upload.counts()));
  }

  // The page's own dialog, where the desktop's message box is not there to ask.
  askInPage({ text }) {
    const { el } = this;
    el.deleteText.textContent = text;
    el.deleteDialog.returnValue = "";
    return new Promise((resolve) => {
      el.deleteDialog.onclose = () => resolve(el.deleteDialog.returnValue === "delete");
      el.deleteDialog.showModal();
    });
  }

  async confirmDelete(row) {
    const { el } = this;
    const text = `“${row.title}” and its ${plural(row.chunkIndices.length, "part", "parts")} will be removed from this computer. This cannot be undone.`;
    if (!(await confirmDeletion(this.invoke, { title: row.title, text }, (asked) => this.askInPage(asked)))) return;
    try {
      await this.invoke("session_delete", { sessionId: row.sessionId });
      this.uploads.delete(row.sessionId);
      el.sessionsMessage.className = "list-message";
      el.sessionsMessage.textContent = `“${row.title}” was deleted.`;
    } catch (error) {
      el.sessionsMessage.className = "list-message error";
      el.sessionsMessage.textContent = `“${row.title}” could not be deleted: ${errorText(error)}`;
    }
    await this.refresh();
  }
}
