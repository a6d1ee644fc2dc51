// Brings audio files recorded elsewhere in as recordings of our own: each file is decoded in
// the page, cut into chunks by the recorder's encoder (Opus in WebM, both channels carrying
// the file's sound) and stored through the store's commands with a manifest, so that it is
// kept and uploaded like any recording. A WAV file is read, converted and encoded a stretch
// at a time, so that memory stays near a stretch's size whatever its length; other files go
// whole through the page's decoder, which holds all of their sound at once: they are taken up
// to a length (read from their headers before anything is decoded) and within a time limit.
// An empty file, one too long, or one that cannot be decoded, is reported by its name and
// nothing is written; a file whose storing fails part-way, or whose import is stopped, is
// deleted again, so no half-written recording stays in the list.

import { ChunkWriter, SAMPLE_RATE } from "./chunker.js";
import { statedLength } from "./audio_length.js";
import { formatBytes, formatLength } from "./format.js";
import { Resampler } from "./resampler.js";
import { makeManifest, makeSessionId } from "./sessions.js";
import { errorText } from "./upload.js";
import { readWavHeader, wavPieces } from "./wav_reader.js";

// What the import's file chooser offers: the audio types the page's decoder reads.
export const IMPORT_FILTER = {
  filterName: "Audio",
  extensions: ["webm", "ogg", "opus", "oga", "mp3", "wav", "m4a", "aac", "flac"],
};

// Files that are not WAV are decoded whole by the page's decoder, which holds the file (in
// several copies) and all of its sound at once: measured in the window, up to 26 bytes for
// each sample of each channel at the rate decoded, and 2 for each byte of the file. A file
// whose decoding would cost more than the budget is refused before any of it is decoded, so
// that the window stays under 1 GiB whatever the file.
export const DECODE_BUDGET_BYTES = 750 * 1000 * 1000;
const BYTES_PER_DECODED_SAMPLE = 26;
const BYTES_PER_FILE_BYTE = 2;
// A file that does not say how long it is may last as long as its size holds at a low bit
// rate for speech.
const LOW_BITS_PER_SECOND = 32_000;

// The longest sound of `channels` at `rate` a file of `size` bytes may hold to be decoded
// whole, in seconds (0 when the file alone is too large).
export function longestDecoded(size, { rate = SAMPLE_RATE, channels = 2 } = {}) {
  const left = DECODE_BUDGET_BYTES - size * BYTES_PER_FILE_BYTE;
  return Math.max(0, left / (rate * channels * BYTES_PER_DECODED_SAMPLE));
}

// A WAV file is read a stretch of this many bytes at a time.
const PIECE_BYTES = 2 << 20;
// How often an import tells how far it is, in frames of sound stored.
const PROGRESS_FRAMES = 5 * SAMPLE_RATE;
// The first read: the header of a WAV file, and enough of any file to tell what it is.
const HEAD_BYTES = 64 << 10;

// How long one decode may take before the file is given up: the page's decoder has been seen
// never to answer for some input, and one file must not hold up the ones after it.
export function decodeTimeLimitMs(size) {
  return 60_000 + Math.ceil(size / 1_000_000) * 1_000;
}

// Decodes a file's bytes with the page's audio decoder, resampled to 48 kHz: two planes, the
// file's first two channels (a mono file's one channel in both). The buffer is handed over.
export async function decodeAudio(buffer, rate = SAMPLE_RATE) {
  const context = new OfflineAudioContext(2, 1, rate);
  const decoded = await context.decodeAudioData(buffer);
  const left = decoded.getChannelData(0);
  const right = decoded.numberOfChannels > 1 ? decoded.getChannelData(1) : left;
  return [left, right];
}

// What an import that a person stopped rejects with: what was stored of it has been removed.
export class ImportStopped extends Error {
  constructor(name) {
    super(`${name} was not imported: the import was stopped and what was stored of it removed`);
  }
}

// Rejects as soon as `signal` is aborted (at once when it already is); never settles otherwise.
function whenStopped(signal) {
  return new Promise((_, reject) => {
    if (!signal) return;
    if (signal.aborted) reject(signal.reason);
    signal.addEventListener("abort", () => reject(signal.reason), { once: true });
  });
}

// Settles as `promise` does, or rejects with `text` once `ms` have passed, or with the
// signal's reason once it is aborted.
function withinTime(promise, ms, text, signal) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, late, whenStopped(signal)]).finally(() => clearTimeout(timer));
}

// Sound of `frames` frames at `rate`, coming in stretches, as a source at 48 kHz: {total,
// pieces}.
function sourceAt(rate, frames, pieces) {
  if (rate === SAMPLE_RATE) return { total: frames, pieces };
  const resampler = new Resampler({ from: rate, to: SAMPLE_RATE, totalFrames: frames });
  async function* resampled() {
    for await (const planes of pieces) yield resampler.push(planes);
    yield resampler.finish();
  }
  return { total: resampler.total, pieces: resampled() };
}

// A WAV file's sound at 48 kHz, read and converted a stretch at a time.
function wavSource(wav, readRange) {
  return sourceAt(wav.format.rate, wav.frames, wavPieces(wav, readRange, PIECE_BYTES));
}

// The page's decoder on `buffer`, within the time limit and until the import is stopped.
async function decodeInTime(buffer, rate, { name, decode, decodeLimitMs, signal }) {
  try {
    const limit = decodeLimitMs ?? decodeTimeLimitMs(buffer.byteLength);
    const text = `the decoder gave no answer within ${Math.round(limit / 1000)} s`;
    return await withinTime(decode(buffer, rate), limit, text, signal);
  } catch (error) {
    if (signal && signal.aborted) throw signal.reason;
    throw `${name} could not be decoded as audio (${errorText(error)})`;
  }
}

// Why a file other than WAV cannot be decoded whole, or "" when it can: its stated length
// (`stated` as statedLength gives it), or, where it states none, the length its size may hold.
export function tooLongReason(name, size, stated) {
  const longest = longestDecoded(size, stated || {});
  if (longest < 1)
    return `${name} is too large to import (${formatBytes(size)}): files other than WAV are decoded whole, up to ${formatBytes(DECODE_BUDGET_BYTES / BYTES_PER_FILE_BYTE)}; as a WAV file it can be imported at any size`;
  const onlyWav = `only WAV files import at that length (this one up to ${formatLength(longest * 1000)})`;
  const seconds = stated && stated.seconds;
  if (Number.isFinite(seconds)) return seconds > longest ? `${name} is ${formatLength(seconds * 1000)} long: ${onlyWav}` : "";
  const most = (size * 8) / LOW_BITS_PER_SECOND;
  return most > longest ? `${name} does not say how long it is, and at ${formatBytes(size)} it may last ${formatLength(most * 1000)}: ${onlyWav}` : "";
}

// Any other file: read whole (in ranges, so the program never holds it whole) and decoded by
// the page, within the time limit, once its length shows that its sound fits.
async function decodedSource({ name, size, head, readRange, decode, decodeLimitMs, signal, onProgress }) {
  const stated = await statedLength(head, size, readRange);
  const refusal = tooLongReason(name, size, stated);
  if (refusal) throw refusal;
  // Decoded at the file's own rate where it says it, and brought to ours a stretch at a time:
  // the page's decoder would otherwise hold a second, resampled copy of all of the sound.
  const rate = (stated && stated.rate) || SAMPLE_RATE;
  onProgress({ step: "decoding" });
  const bytes = new Uint8Array(size);
  bytes.set(head);
  let filled = head.length;
  while (filled < size) {
    if (signal && signal.aborted) throw signal.reason;
    const piece = new Uint8Array(await readRange(filled, Math.min(PIECE_BYTES * 4, size - filled)));
    if (piece.length === 0) break;
    bytes.set(piece, filled);
    filled += piece.length;
  }
  const buffer = filled === size ? bytes.buffer : bytes.buffer.slice(0, filled);
  const planes = await decodeInTime(buffer, rate, { name, decode, decodeLimitMs, signal });
  const frames = planes && planes[0] ? planes[0].length : 0;
  async function* tenSeconds() {
    for (let at = 0; at < frames; at += rate * 10) yield planes.map((plane) => plane.subarray(at, Math.min(frames, at + rate * 10)));
  }
  return sourceAt(rate, frames, tenSeconds());
}

// What the file holds, without reading more of it than its first bytes.
async function openSource({ name, size, readRange, decode, decodeLimitMs, signal, onProgress }) {
  if (size === 0) throw `${name} is empty`;
  const head = new Uint8Array(await readRange(0, Math.min(size, HEAD_BYTES)));
  if (head.length === 0) throw `${name} is empty`;
  const wav = await readWavHeader(head, size, readRange);
  if (wav) return wavSource(wav, readRange);
  return decodedSource({ name, size, head, readRange, decode, decodeLimitMs, signal, onProgress });
}

// "Team call.mp3" -> "Team call"
export function titleOf(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name).trim() || name;
}

/**
 * Imports one file. Resolves to {sessionId, title, durationMs, chunkCount}; rejects with a
 * text that names the file.
 * invoke: the bridge's invoke; size: the file's size in bytes; readRange(offset, length): up to
 * length bytes of the file from offset (fewer at its end); createEncoder: the recorder's
 * encoder factory.
 * onProgress({step, doneMs, totalMs}): how far it is: step "decoding" while a file other than
 * WAV is read and decoded whole, then "storing" with the milliseconds of sound stored so far
 * out of the file's, every few seconds of sound and at the end.
 * signal: an AbortSignal that stops the import; it then rejects with ImportStopped, and what
 * was stored of the file is removed.
 */
export async function importRecording({ invoke, name, size, readRange, createEncoder, chunkSeconds, decode = decodeAudio, decodeLimitMs, now = () => Date.now(), random = Math.random, onProgress = () => {}, signal }) {
  const controller = new AbortController();
  const stop = () => controller.abort(new ImportStopped(name));
  if (signal && signal.aborted) stop();
  else if (signal) signal.addEventListener("abort", stop, { once: true });
  try {
    return await importFile({ invoke, name, size, readRange, createEncoder, chunkSeconds, decode, decodeLimitMs, now, random, onProgress, signal: controller.signal });
  } finally {
    if (signal) signal.removeEventListener("abort", stop);
  }
}

async function importFile({ invoke, name, size, readRange, createEncoder, chunkSeconds, decode, decodeLimitMs, now, random, onProgress, signal }) {
  const read = (offset, length) =>
    Promise.resolve()
      .then(() => readRange(offset, length))
      .catch((error) => {
        throw `${name} could not be read: ${errorText(error)}`;
      });
  const source = await openSource({ name, size, readRange: read, decode, decodeLimitMs, signal, onProgress });
  const total = source.total;
  if (total === 0) throw `${name} holds no sound`;

  const startedAt = now();
  const sessionId = makeSessionId(new Date(startedAt), random);
  const title = titleOf(name);
  let chunkCount = 0;
  let bytesStored = 0;
  let failure = null;
  let readFailure = null;
  const writer = new ChunkWriter({
    chunkSamples: chunkSeconds * SAMPLE_RATE,
    channels: 2,
    createEncoder,
    onChunk: async (chunk) => {
      if (failure) return;
      await invoke("session_chunk_write", { sessionId, index: chunk.index, bytes: chunk.bytes });
      chunkCount += 1;
      bytesStored += chunk.bytes.byteLength;
    },
    onError: (error) => {
      failure = failure || error;
    },
  });
  // A second at a time, so that the encoders' queues stay short; the file's sound comes in
  // stretches and no more of it is read than the encoders have taken.
  const totalMs = (total * 1000) / SAMPLE_RATE;
  let told = 0;
  const progress = (frames) => {
    told = frames;
    onProgress({ step: "storing", doneMs: (frames * 1000) / SAMPLE_RATE, totalMs });
  };
  progress(0);
  let written = 0;
  try {
    for await (const planes of source.pieces) {
      const length = Math.min(planes[0].length, total - written);
      for (let at = 0; at < length && !failure && !signal.aborted; at += SAMPLE_RATE) {
        writer.write(planes.map((plane) => plane.subarray(at, Math.min(length, at + SAMPLE_RATE))));
        await writer.delivered;
        if (written + at - told >= PROGRESS_FRAMES) progress(written + at);
      }
      written += length;
      if (failure || signal.aborted) break;
    }
  } catch (error) {
    readFailure = errorText(error);
    failure = failure || readFailure;
  }
  await writer.finish();

  const durationMs = totalMs;
  if (signal.aborted) {
    await invoke("session_delete", { sessionId }).catch(() => {});
    throw signal.reason;
  }
  progress(total);
  if (!failure) {
    const json = makeManifest({ title, startedAt, chunkSeconds, state: "complete", durationMs, chunkCount, bytes: bytesStored, endedAt: startedAt + durationMs });
    try {
      await invoke("session_write_manifest", { sessionId, json });
    } catch (error) {
      failure = error;
    }
  }
  if (failure) {
    await invoke("session_delete", { sessionId }).catch(() => {});
    if (readFailure) throw readFailure.startsWith(name) ? readFailure : `${name} could not be read: ${readFailure}`;
    throw `${name} could not be stored: ${errorText(failure)}`;
  }
  return { sessionId, title, durationMs, chunkCount };
}
