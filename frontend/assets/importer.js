// Brings audio files recorded elsewhere in as recordings of our own: each file is decoded in
// the page, cut into chunks by the recorder's encoder (Opus in WebM, both channels carrying
// the file's sound) and stored through the store's commands with a manifest, so that it is
// kept and uploaded like any recording. A file that cannot be decoded is reported by its
// name and nothing is written; a file whose storing fails part-way is deleted again, so no
// half-written recording stays in the list.

import { ChunkWriter, SAMPLE_RATE } from "./chunker.js";
import { makeManifest, makeSessionId } from "./sessions.js";
import { errorText } from "./upload.js";

// What the import's file chooser offers: the audio types the page's decoder reads.
export const IMPORT_FILTER = {
  filterName: "Audio",
  extensions: ["webm", "ogg", "opus", "oga", "mp3", "wav", "m4a", "aac", "flac"],
};

// Decodes a file's bytes with the page's audio decoder, resampled to 48 kHz: two planes, the
// file's first two channels (a mono file's one channel in both).
export async function decodeAudio(bytes) {
  const context = new OfflineAudioContext(2, 1, SAMPLE_RATE);
  const buffer = await context.decodeAudioData(bytes.slice(0));
  const left = buffer.getChannelData(0);
  const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : left;
  return [left, right];
}

// "Team call.mp3" -> "Team call"
export function titleOf(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name).trim() || name;
}

/**
 * Imports one file. Resolves to {sessionId, title, durationMs, chunkCount}; rejects with a
 * text that names the file.
 * invoke: the bridge's invoke; createEncoder: the recorder's encoder factory.
 */
export async function importRecording({ invoke, name, bytes, createEncoder, chunkSeconds, decode = decodeAudio, now = () => Date.now(), random = Math.random }) {
  let planes;
  try {
    planes = await decode(bytes);
  } catch (error) {
    throw `${name} could not be decoded as audio (${errorText(error)})`;
  }
  const total = planes && planes[0] ? planes[0].length : 0;
  if (total === 0) throw `${name} holds no sound`;

  const startedAt = now();
  const sessionId = makeSessionId(new Date(startedAt), random);
  const title = titleOf(name);
  let chunkCount = 0;
  let bytesStored = 0;
  let failure = null;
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
  // A second at a time, so that the encoders' queues stay short.
  for (let at = 0; at < total && !failure; at += SAMPLE_RATE) {
    writer.write(planes.map((plane) => plane.subarray(at, Math.min(total, at + SAMPLE_RATE))));
    await writer.delivered;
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
    throw `${name} could not be stored: ${errorText(failure)}`;
  }
  return { sessionId, title, durationMs, chunkCount };
}
