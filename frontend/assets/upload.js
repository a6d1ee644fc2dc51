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
  constructor({ invoke, sessionId, chunkIndices, url, onChange = () => {}, previous = null }) {
    this.invoke = invoke;
    this.sessionId = sessionId;
    this.url = url;
    this.onChange = onChange;
    this.outcomes = new Map([...new Set(chunkIndices)].map((i) => [i, { state: "waiting" }]));
    this.running = null;
    // Outcomes of an earlier run (kept in the recording's manifest). A part without one was
    // not sent before the program ended: it counts as failed, so that it can be retried.
    if (previous) {
      const parts = previous.parts && typeof previous.parts === "object" ? previous.parts : {};
      for (const index of this.outcomes.keys()) {
        const outcome = parts[index];
        if (outcome && outcome.state === "done") this.outcomes.set(index, { state: "done" });
        else this.outcomes.set(index, { state: "failed", error: (outcome && String(outcome.error || "")) || "Not uploaded: the upload was interrupted" });
      }
    }
  }

  // What the manifest keeps of this upload: the address and each part's outcome so far.
  record() {
    const parts = {};
    for (const [index, outcome] of this.outcomes)
      if (outcome.state === "done" || outcome.state === "failed") parts[index] = outcome.state === "done" ? { state: "done" } : { state: "failed", error: outcome.error };
    return { url: this.url, parts };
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
        this.set(index, { state: "failed", error: readableError(errorText(error)) });
      }
    }
  }

  // Marks one failed chunk (or all of them) for another attempt and runs; to `url` when
  // given (the address the person has now entered), else to the one of the last attempt.
  retry(index, url) {
    if (url) this.url = url;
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

const REASONS = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  408: "Request Timeout",
  409: "Conflict",
  411: "Length Required",
  413: "Request Entity Too Large",
  415: "Unsupported Media Type",
  429: "Too Many Requests",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
  507: "Insufficient Storage",
};
const MAX_REASON = 200;

// A server's refusal as a person can read it. When the body that came with an HTTP status is
// a whole web page (a server's stock error page), the status and the page's title (or its
// first heading, or the status's usual name) stand for it; a plain body is kept, on one line
// and cut short.
export function readableError(text) {
  const match = /^HTTP (\d{3})\b\s*([\s\S]*)$/.exec(text);
  if (!match) return text;
  const [, status, body] = match;
  if (!/<(!doctype|html|head|body|title|h1)\b/i.test(body)) {
    const plain = body.replace(/\s+/g, " ").trim();
    if (!plain) return `HTTP ${status}`;
    return `HTTP ${status} ${plain.length > MAX_REASON ? `${plain.slice(0, MAX_REASON)}…` : plain}`;
  }
  const pick = (tag) => {
    const found = new RegExp(`<${tag}\\b[^>]*>([\\s\\S]*?)</${tag}>`, "i").exec(body);
    return found ? decodeEntities(found[1].replace(/<[^>]*>/g, " ")).replace(/\s+/g, " ").trim() : "";
  };
  let reason = pick("title") || pick("h1") || REASONS[status] || "";
  if (reason.startsWith(status)) reason = reason.slice(status.length).trim();
  if (reason.length > MAX_REASON) reason = `${reason.slice(0, MAX_REASON)}…`;
  return reason ? `HTTP ${status} ${reason}` : `HTTP ${status}`;
}

function decodeEntities(text) {
  const named = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " " };
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return named[name.toLowerCase()] ?? whole;
  });
}
