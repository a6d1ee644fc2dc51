// What the page knows of a stored session: the manifest it wrote (a JSON text of its own
// that the store keeps unread) and the chunk indices that the store lists.

export const MANIFEST_VERSION = 1;

// The manifest of a session, as written by the recorder.
export function makeManifest({ title, startedAt, chunkSeconds, state, durationMs, chunkCount, bytes, endedAt, gaps, micSwitches }) {
  const manifest = {
    version: MANIFEST_VERSION,
    title,
    startedAt: new Date(startedAt).toISOString(),
    chunkSeconds,
    state,
    durationMs: Math.round(durationMs || 0),
    chunkCount: chunkCount || 0,
    bytes: bytes || 0, // of the parts stored so far
    format: { container: "webm", codec: "opus", sampleRate: 48000, channels: ["microphone", "system"] },
  };
  if (endedAt) manifest.endedAt = new Date(endedAt).toISOString();
  // Where the recording was cut and went on again: after which part, when, how much is lost.
  if (gaps && gaps.length) manifest.gaps = gaps;
  // Where the microphone went away and the system default was recorded in its place.
  if (micSwitches && micSwitches.length) manifest.micSwitches = micSwitches;
  return JSON.stringify(manifest);
}

// A session id that the store accepts (letters, digits, "-" and "_") and that sorts by time:
// "rec-20260117-143005-k3x9q2".
export function makeSessionId(date, random = Math.random) {
  const p = (n) => String(n).padStart(2, "0");
  const stamp =
    `${date.getFullYear()}${p(date.getMonth() + 1)}${p(date.getDate())}-` +
    `${p(date.getHours())}${p(date.getMinutes())}${p(date.getSeconds())}`;
  const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  let tail = "";
  for (let i = 0; i < 6; i += 1) tail += letters[Math.floor(random() * letters.length) % letters.length];
  return `rec-${stamp}-${tail}`;
}

function parseManifest(text) {
  if (typeof text !== "string" || text === "") return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const finiteOr = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

// One row of the session list, from one entry of session_list. Whatever the manifest lacks
// (a session of another writer, a damaged file) falls back to what the folder shows.
export function summarize(entry) {
  const manifest = parseManifest(entry.manifest);
  const indices = Array.isArray(entry.chunkIndices) ? entry.chunkIndices : [];
  const started = manifest && typeof manifest.startedAt === "string" ? new Date(manifest.startedAt) : null;
  const chunkSeconds = finiteOr(manifest && manifest.chunkSeconds, 0);
  let durationMs = finiteOr(manifest && manifest.durationMs, 0);
  let approximate = false;
  if (durationMs <= 0 && chunkSeconds > 0 && indices.length > 0) {
    durationMs = indices.length * chunkSeconds * 1000;
    approximate = true;
  }
  const title = manifest && typeof manifest.title === "string" && manifest.title.trim() ? manifest.title.trim() : entry.sessionId;
  return {
    sessionId: entry.sessionId,
    title,
    startedAt: started && !Number.isNaN(started.getTime()) ? started : null,
    durationMs,
    approximate,
    chunkIndices: indices,
    state: manifest && typeof manifest.state === "string" ? manifest.state : manifest ? "unknown" : "no-manifest",
    manifest, // the whole object, so that what is added to it keeps the rest
    uploads: manifest && manifest.uploads && typeof manifest.uploads === "object" && !Array.isArray(manifest.uploads) ? manifest.uploads : null,
    gaps: manifest && Array.isArray(manifest.gaps) ? manifest.gaps : [],
  };
}

// Newest first; sessions without a start time after the others, by id.
export function sortSessions(rows) {
  return [...rows].sort((a, b) => {
    if (a.startedAt && b.startedAt) return b.startedAt - a.startedAt;
    if (a.startedAt) return -1;
    if (b.startedAt) return 1;
    return a.sessionId < b.sessionId ? -1 : a.sessionId > b.sessionId ? 1 : 0;
  });
}
