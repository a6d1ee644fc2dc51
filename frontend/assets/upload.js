// Upload of a session's chunks, one at a time, each by upload_chunk_from_disk, with the
// outcome of every chunk kept so that a failed one can be tried again.

export const CONTENT_TYPE = "audio/webm";
// The largest body the receiving side is told to accept; a chunk of 10 s is about 100 KB.
export const MAX_CHUNK_BYTES = 64 * 1024 * 1024;

export function chunkFileName(index) {
  return `chunk-${String(index).padStart(5, "0")}.webm`;
}

// The address of one chunk. The person's address may name the parts it wants with
// {sessionId}, {index} and {file}; without any of them the chunk goes to
// <address>/<sessionId>/<file>, the query (if any) kept at the end.
export function chunkUrl(template, sessionId, index) {
  const file = chunkFileName(index);
  if (/\{(sessionId|index|file)\}/.test(template)) {
    return template
      .replaceAll("{sessionId}", encodeURIComponent(sessionId))
      .replaceAll("{index}", String(index))
      .replaceAll("{file}", file);
  }
  const query = template.search(/[?#]/);
  const base = query < 0 ? template : template.slice(0, query);
  const rest = query < 0 ? "" : template.slice(query);
  return `${base}${base.endsWith("/") ? "" : "/"}${encodeURIComponent(sessionId)}/${file}${rest}`;
}

// Why an address cannot be used, or null. The native side checks the same and more; this
// only spares a round trip for the plain mistakes.
export function urlProblem(text) {
  if (!text) return "Enter the address to upload to.";
  if (!text.startsWith("https://")) return "The address must begin with https://";
  if (text.length <= "https://".length) return "The address needs a host after https://";
  return null;
}

export class SessionUpload {
  /**
   * invoke: the page's command function. onChange(upload): after every change of outcome.
   * outcomes: Map index -> { state: "waiting" | "uploading" | "done" | "failed", error? }.
   */
  constructor({ invoke, sessionId, chunkIndices, url, onChange = () => {} }) {
    this.invoke = invoke;
    this.sessionId = sessionId;
    this.url = url;
    this.onChange = onChange;
    this.outcomes = new Map([...new Set(chunkIndices)].map((i) => [i, { state: "waiting" }]));
    this.running = null;
  }

  counts() {
    const counts = { waiting: 0, uploading: 0, done: 0, failed: 0, total: this.outcomes.size };
    for (const { state } of this.outcomes.values()) counts[state] += 1;
    return counts;
  }

  // Uploads every waiting chunk in index order; resolves when none is left waiting.
  run() {
    if (!this.running) {
      this.running = this.loop().finally(() => {
        this.running = null;
      });
    }
    return this.running;
  }

  async loop() {
    for (;;) {
      const next = [...this.outcomes.entries()].filter(([, o]) => o.state === "waiting").sort((a, b) => a[0] - b[0])[0];
      if (!next) return;
      const [index] = next;
      this.set(index, { state: "uploading" });
      try {
        await this.invoke("upload_chunk_from_disk", {
          url: chunkUrl(this.url, this.sessionId, index),
          contentType: CONTENT_TYPE,
          maxBytes: MAX_CHUNK_BYTES,
          sessionId: this.sessionId,
          index,
        });
        this.set(index, { state: "done" });
      } catch (error) {
        this.set(index, { state: "failed", error: errorText(error) });
      }
    }
  }

  // Marks one failed chunk (or all of them) for another attempt and runs.
  retry(index) {
    for (const [i, outcome] of this.outcomes)
      if (outcome.state === "failed" && (index === undefined || i === index)) this.outcomes.set(i, { state: "waiting" });
    this.onChange(this);
    return this.run();
  }

  set(index, outcome) {
    this.outcomes.set(index, outcome);
    this.onChange(this);
  }
}

// The text of a failure, whatever shape it came in: the native side rejects with the text.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
