// Brings audio files recorded elsewhere in as recordings of our own: each file is decoded in
// the page, cut into chunks by the recorder's encoder (Opus in WebM, both channels carrying
// the file's sound) and stored through the store's commands with a manifest, so that it is
// kept and uploaded like any recording. A WAV file is read, converted and encoded a stretch
// at a time, so that memory stays near a stretch's size whatever its length; other files go
// whole through the page's decoder, within a size and a time limit. An empty file, or one
// that cannot be decoded, is reported by its name and nothing is written; a file whose
// storing fails part-way is deleted again, so no half-written recording stays in the list.

import { ChunkWriter, SAMPLE_RATE } from "./chunker.js";
import { formatBytes } from "./format.js";
import { Resampler } from "./resampler.js";
import { makeManifest, makeSessionId } from "./sessions.js";
import { errorText } from "./upload.js";
import { readWavHeader, wavPieces } from "./wav_reader.js";

// What the import's file chooser offers: the audio types the page's decoder reads.
export const IMPORT_FILTER = {
  filterName: "Audio",
  extensions: ["webm", "ogg", "opus", "oga", "mp3", "wav", "m4a", "aac", "flac"],
};

// Files that are not WAV are decoded whole by the page's decoder, which holds the file and all
// of its sound at once (about 380 KB a second, 1.4 GB an hour): larger ones are refused rather
// than risk the window's memory.
export const MAX_WHOLE_DECODE_BYTES = 100 * 1000 * 1000;
// A WAV file is read a stretch of this many bytes at a time.
const PIECE_BYTES = 2 << 20;
// The first read: the header of a WAV file, and enough of any file to tell what it is.
const HEAD_BYTES = 64 << 10;

// How long one decode may take before the file is given up: the page's decoder has been seen
// never to answer for some input, and one file must not hold up the ones after it.
export function decodeTimeLimitMs(size) {
  return 60_000 + Math.ceil(size / 1_000_000) * 1_000;
}

// Decodes a file's bytes with the page's audio decoder, resampled to 48 kHz: two planes, the
// file's first two channels (a mono file's one channel in both). The buffer is handed over.
export async function decodeAudio(buffer) {
  const context = new OfflineAudioContext(2, 1, SAMPLE_RATE);
  const decoded = await context.decodeAudioData(buffer);
  const left = decoded.getChannelData(0);
  const right = decoded.numberOfChannels > 1 ? decoded.getChannelData(1) : left;
  return [left, right];
}

// Settles as `promise` does, or rejects with `text` once `ms` have passed.
function withinTime(promise, ms, text) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A WAV file's sound at 48 kHz: {total, pieces}, read and converted a stretch at a time.
function wavSource(wav, readRange) {
  const rate = wav.format.rate;
  if (rate === SAMPLE_RATE) return { total: wav.frames, pieces: wavPieces(wav, readRange, PIECE_BYTES) };
  const resampler = new Resampler({ from: rate, to: SAMPLE_RATE, totalFrames: wav.frames });
  async function* resampled() {
    for await (const planes of wavPieces(wav, readRange, PIECE_BYTES)) yield resampler.push(planes);
    yield resampler.finish();
  }
  return { total: resampler.total, pieces: resampled() };
}

// Any other file: read whole (in ranges, so the program never holds it whole) and decoded by
// the page, within the time limit.
async function decodedSource({ name, size, head, readRange, decode, decodeLimitMs }) {
  if (size > MAX_WHOLE_DECODE_BYTES)
    throw `${name} is too large to import (${formatBytes(size)}): files other than WAV are decoded whole, up to ${formatBytes(MAX_WHOLE_DECODE_BYTES)}; as a WAV file it can be imported at any length`;
  const bytes = new Uint8Array(size);
  bytes.set(head);
  let filled = head.length;
  while (filled < size) {
    const piece = new Uint8Array(await readRange(filled, Math.min(PIECE_BYTES * 4, size - filled)));
    if (piece.length === 0) break;
    bytes.set(piece, filled);
    filled += piece.length;
  }
  let planes;
  try {
    const limit = decodeLimitMs ?? decodeTimeLimitMs(size);
    const text = `the decoder gave no answer within ${Math.round(limit / 1000)} s`;
    planes = await withinTime(decode(filled === size ? bytes.buffer : bytes.buffer.slice(0, filled)), limit, text);
  } catch (error) {
    throw `${name} could not be decoded as audio (${errorText(error)})`;
  }
  const total = planes && planes[0] ? planes[0].length : 0;
  async function* whole() {
    yield planes;
  }
  return { total, pieces: whole() };
}

// What the file holds, without reading more of it than its first bytes.
async function openSource({ name, size, readRange, decode, decodeLimitMs }) {
  if (size === 0) throw `${name} is empty`;
  const head = new Uint8Array(await readRange(0, Math.min(size, HEAD_BYTES)));
  if (head.length === 0) throw `${name} is empty`;
  const wav = await readWavHeader(head, size, readRange);
  if (wav) return wavSource(wav, readRange);
  return decodedSource({ name, size, head, readRange, decode, decodeLimitMs });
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
 */
export async function importRecording({ invoke, name, size, readRange, createEncoder, chunkSeconds, decode = decodeAudio, decodeLimitMs, now = () => Date.now(), random = Math.random }) {
  const read = (offset, length) =>
    Promise.resolve()
      .then(() => readRange(offset, length))
      .catch((error) => {
        throw `${name} could not be read: ${errorText(error)}`;
      });
  const source = await openSource({ name, size, readRange: read, decode, decodeLimitMs });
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
  let written = 0;
  try {
    for await (const planes of source.pieces) {
      const length = Math.min(planes[0].length, total - written);
      for (let at = 0; at < length && !failure; at += SAMPLE_RATE) {
        writer.write(planes.map((plane) => plane.subarray(at, Math.min(length, at + SAMPLE_RATE))));
        await writer.delivered;
      }
      written += length;
      if (failure) break;
    }
  } catch (error) {
    readFailure = errorText(error);
    failure = failure || readFailure;
  }
  await writer.finish();

  const durationMs = (total * 1000) / SAMPLE_RATE;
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
