// Importing an audio file as a recording: what reaches the store, in which order, that a WAV
// file is taken in pieces, and that a file that cannot be read, decoded or stored leaves
// nothing behind.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fakeEncoders, importAsset, wavFile } from "./support.mjs";

const { DECODE_BUDGET_BYTES, ImportStopped, importRecording, longestDecoded, titleOf } = await importAsset("importer.js");

// The store as the page sees it: every call recorded; a command named in `failing` fails.
function fakeStore(failing = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push({ command, args });
    if (failing[command] && failing[command](args)) throw "No space left on device (os error 28)";
    return null;
  };
  return { calls, invoke };
}

const seconds = (s) => [new Float32Array(48000 * s).fill(0.25), new Float32Array(48000 * s).fill(-0.25)];

// A file of these bytes as the program hands it over: in ranges, each one recorded.
function fileOf(bytes) {
  const reads = [];
  const readRange = async (offset, length) => {
    reads.push({ offset, length });
    return bytes.slice(offset, offset + length).buffer;
  };
  return { size: bytes.length, readRange, reads };
}

const importing = (store, { decode, name = "Team call.mp3", file = fileOf(new Uint8Array(8).fill(7)), decodeLimitMs, chunkSeconds = 1, onProgress, signal }) =>
  importRecording({
    invoke: store.invoke,
    name,
    size: file.size,
    readRange: file.readRange,
    createEncoder: fakeEncoders().create,
    chunkSeconds,
    decode,
    decodeLimitMs,
    now: () => Date.UTC(2026, 0, 17, 14, 30, 5),
    random: () => 0,
    onProgress,
    signal,
  });

test("a decoded file becomes chunks in order, then its manifest", async () => {
  const store = fakeStore();
  const result = await importing(store, { decode: async () => seconds(2.5) });
  assert.deepEqual(
    store.calls.map((c) => [c.command, c.args.index]),
    [["session_chunk_write", 0], ["session_chunk_write", 1], ["session_chunk_write", 2], ["session_write_manifest", undefined]],
  );
  assert.ok(store.calls.every((c) => c.args.sessionId === result.sessionId));
  assert.match(result.sessionId, /^rec-\d{8}-\d{6}-a{6}$/);
  const manifest = JSON.parse(store.calls[3].args.json);
  assert.equal(manifest.title, "Team call");
  assert.equal(manifest.state, "complete");
  assert.equal(manifest.durationMs, 2500);
  assert.equal(manifest.chunkCount, 3);
  // The bytes of the parts stored, as for a recording.
  const written = store.calls.filter((c) => c.command === "session_chunk_write").reduce((sum, c) => sum + c.args.bytes.byteLength, 0);
  assert.ok(written > 0);
  assert.equal(manifest.bytes, written);
  assert.deepEqual(result, { sessionId: result.sessionId, title: "Team call", durationMs: 2500, chunkCount: 3 });
  // Each chunk is a WebM file of its own, sent as its bytes.
  const first = store.calls[0].args.bytes;
  assert.ok(first instanceof Uint8Array && first.length > 0);
  assert.deepEqual([...first.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
});

test("a file that is empty, cannot be decoded, holds nothing or is too large is named and nothing is written", async () => {
  const never = () => new Promise(() => {});
  // Files whose decoding would not fit: too large in themselves, longer than their size allows
  // (an MP3 that says 3 h 24 min), or of a size that may hold too long a sound when they do
  // not say their length.
  const huge = { size: DECODE_BUDGET_BYTES / 2 + 1, readRange: async (offset, length) => new Uint8Array(Math.min(length, 16)).fill(1).buffer };
  const silent = { size: 20_000_000, readRange: async (offset, length) => new Uint8Array(Math.min(length, 16)).fill(1).buffer };
  const longFlac = fileOf(flacHeader(44100 * 12240));
  const longMp3 = mp3Frames(99_000_000);
  for (const [name, file, decode, expected] of [
    ["empty.wav", fileOf(new Uint8Array(0)), never, "empty.wav is empty"],
    // The size told at the pick, but nothing there by the time it is read.
    ["gone.wav", { size: 10, readRange: async () => new ArrayBuffer(0) }, never, "gone.wav is empty"],
    ["notes.txt", undefined, async () => Promise.reject(new Error("Decoding failed")), "notes.txt could not be decoded as audio (Decoding failed)"],
    ["notes.txt", undefined, async () => [new Float32Array(0), new Float32Array(0)], "notes.txt holds no sound"],
    ["stuck.ogg", undefined, never, "stuck.ogg could not be decoded as audio (the decoder gave no answer within 1 s)"],
    ["huge.flac", huge, never, "huge.flac is too large to import (375 MB): files other than WAV are decoded whole, up to 375 MB; as a WAV file it can be imported at any size"],
    ["Long talk.mp3", longMp3, never, "Long talk.mp3 is 3 h 26 min long: only WAV files import at that length (this one up to 4 min)"],
    ["Long talk.flac", longFlac, never, "Long talk.flac is 3 h 24 min long: only WAV files import at that length (this one up to 5 min 27 s)"],
    ["talk.aiff", silent, never, "talk.aiff does not say how long it is, and at 20 MB it may last 1 h 23 min: only WAV files import at that length (this one up to 4 min 44 s)"],
    ["locked.mp3", { size: 10, readRange: async () => Promise.reject("Permission denied (os error 13)") }, never, "locked.mp3 could not be read: Permission denied (os error 13)"],
  ]) {
    const store = fakeStore();
    await assert.rejects(importing(store, { decode, name, file, decodeLimitMs: 1000 }), (text) => text === expected);
    assert.deepEqual(store.calls, [], name);
  }
});

// A file of `size` bytes of MPEG-1 layer III frames at 64 kbit/s, 44.1 kHz, joint stereo
// (208 bytes each, no padding), read without holding it.
function mp3Frames(size) {
  const frame = new Uint8Array(208);
  frame.set([0xff, 0xfb, 0x50, 0x44]);
  const readRange = async (offset, length) => {
    const bytes = new Uint8Array(Math.max(0, Math.min(length, size - offset)));
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = frame[(offset + i) % frame.length];
    return bytes.buffer;
  };
  return { size, readRange };
}

// The start of a FLAC file: its STREAMINFO (44.1 kHz, stereo, 16 bits) saying `samples`.
function flacHeader(samples) {
  const bytes = new Uint8Array(4 + 4 + 34);
  bytes.set([0x66, 0x4c, 0x61, 0x43, 0x80, 0, 0, 34]);
  const info = 8;
  bytes.set([0x0a, 0xc4, 0x42, 0xf0 | Math.floor(samples / 2 ** 32)], info + 10); // 44100 Hz, 2 channels, 16 bits
  new DataView(bytes.buffer).setUint32(info + 14, samples % 2 ** 32);
  return bytes;
}

test("a file other than WAV is decoded at its own rate and brought to 48 kHz, if its length fits", async () => {
  const file = fileOf(flacHeader(44100 * 60));
  const rates = [];
  const decode = async (buffer, rate) => {
    rates.push(rate);
    return seconds(2).map((plane) => plane.subarray(0, 44100));
  };
  const store = fakeStore();
  const result = await importing(store, { name: "short.flac", file, decode });
  assert.deepEqual(rates, [44100]);
  assert.equal(result.durationMs, 1000);
  // The longest sound that fits shrinks as the file grows, and stops at nothing.
  assert.ok(longestDecoded(1_000_000) > longestDecoded(50_000_000));
  assert.equal(longestDecoded(DECODE_BUDGET_BYTES), 0);
});

test("an import tells how far it is, and stopped, removes what it stored", async () => {
  const file = fileOf(wavFile({ rate: 48000, channels: 2, bits: 16, frames: 48000 * 40 }));
  const steps = [];
  const store = fakeStore();
  await importing(store, { name: "talk.wav", file, chunkSeconds: 5, onProgress: (step) => steps.push(step) });
  assert.ok(steps.every((step) => step.step === "storing" && step.totalMs === 40000));
  const done = steps.map((step) => step.doneMs);
  assert.deepEqual([done[0], done.at(-1)], [0, 40000]);
  assert.ok(done.length >= 6 && done.every((ms, i) => i === 0 || ms > done[i - 1]), done.join());

  // Stopped 10 s in: the parts written are deleted with the recording, no manifest is written.
  const stop = new AbortController();
  const stopping = fakeStore();
  const stopAt = (step) => step.doneMs >= 10000 && stop.abort();
  await assert.rejects(importing(stopping, { name: "talk.wav", file, chunkSeconds: 5, onProgress: stopAt, signal: stop.signal }), (error) => error instanceof ImportStopped && /^talk\.wav was not imported: the import was stopped/.test(error.message));
  const commands = stopping.calls.map((c) => c.command);
  assert.ok(commands.includes("session_chunk_write"));
  assert.ok(!commands.includes("session_write_manifest"));
  assert.equal(commands.at(-1), "session_delete");
  assert.ok(commands.filter((c) => c === "session_chunk_write").length < 8, "it stopped well before the end");

  // Stopped while a file is decoded whole: at once, nothing written.
  const whileDecoding = new AbortController();
  const idle = fakeStore();
  const pending = importing(idle, { decode: () => new Promise(() => {}), onProgress: ({ step }) => step === "decoding" && setTimeout(() => whileDecoding.abort(), 10), signal: whileDecoding.signal });
  await assert.rejects(pending, (error) => error instanceof ImportStopped);
  assert.deepEqual(idle.calls, []);
});

test("a store failure part-way removes what was written", async () => {
  for (const failing of [{ session_chunk_write: (args) => args.index === 1 }, { session_write_manifest: () => true }]) {
    const store = fakeStore(failing);
    await assert.rejects(importing(store, { decode: async () => seconds(3) }), (text) => text === "Team call.mp3 could not be stored: No space left on device (os error 28)");
    const last = store.calls.at(-1);
    assert.equal(last.command, "session_delete");
    assert.equal(last.args.sessionId, store.calls[0].args.sessionId);
    assert.ok(!store.calls.some((c) => c.command === "session_write_manifest" && !failing.session_write_manifest));
  }
});

test("a WAV file is taken in stretches, never whole, and keeps its exact length at any rate", async () => {
  // 12 s of 16-bit stereo: 2.3 MB at 48 kHz, read in pieces of at most 2 MiB.
  for (const [rate, frames, durationMs] of [
    [48000, 48000 * 12, 12000],
    [44100, 44100 * 12 + 7, Math.round(((44100 * 12 + 7) * 48000) / 44100) / 48],
    [16000, 16000 * 12, 12000],
  ]) {
    const file = fileOf(wavFile({ rate, channels: 2, bits: 16, frames }));
    const store = fakeStore();
    const result = await importing(store, { name: "long.wav", file, decode: () => assert.fail("a WAV file is not decoded whole"), chunkSeconds: 5 });
    assert.equal(result.durationMs, durationMs, `${rate} Hz`);
    assert.equal(result.chunkCount, 3);
    assert.ok(Math.max(...file.reads.map((r) => r.length)) <= 2 << 20, "no read over a piece");
    const read = file.reads.reduce((n, r) => n + r.length, 0);
    assert.ok(read < file.size + (64 << 10), "each byte read about once");
  }
});

test("a WAV file that ends before its header says is removed again and named", async () => {
  const whole = wavFile({ rate: 48000, channels: 1, bits: 16, frames: 48000 * 30 });
  const file = fileOf(whole);
  const short = { ...file, readRange: async (offset, length) => (offset > 2 << 20 ? new ArrayBuffer(0) : file.readRange(offset, length)) };
  const store = fakeStore();
  await assert.rejects(importing(store, { name: "cut.wav", file: short, chunkSeconds: 10 }), (text) => text === "cut.wav could not be read: the file ended before its audio did");
  assert.equal(store.calls.at(-1).command, "session_delete");
  assert.ok(!store.calls.some((c) => c.command === "session_write_manifest"));
});

test("titles come from the file name", () => {
  assert.equal(titleOf("Team call.mp3"), "Team call");
  assert.equal(titleOf(".hidden"), ".hidden");
  assert.equal(titleOf("a.b.ogg"), "a.b");
  assert.equal(titleOf("noext"), "noext");
});
