// Importing an audio file as a recording: what reaches the store, in which order, that a WAV
// file is taken in pieces, and that a file that cannot be read, decoded or stored leaves
// nothing behind.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fakeEncoders, importAsset, wavFile } from "./support.mjs";

const { MAX_WHOLE_DECODE_BYTES, importRecording, titleOf } = await importAsset("importer.js");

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

const importing = (store, { decode, name = "Team call.mp3", file = fileOf(new Uint8Array(8).fill(7)), decodeLimitMs, chunkSeconds = 1 }) =>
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
  const huge = { size: MAX_WHOLE_DECODE_BYTES + 1, readRange: async (offset, length) => new Uint8Array(Math.min(length, 16)).fill(1).buffer };
  for (const [name, file, decode, expected] of [
    ["empty.wav", fileOf(new Uint8Array(0)), never, "empty.wav is empty"],
    // The size told at the pick, but nothing there by the time it is read.
    ["gone.wav", { size: 10, readRange: async () => new ArrayBuffer(0) }, never, "gone.wav is empty"],
    ["notes.txt", undefined, async () => Promise.reject(new Error("Decoding failed")), "notes.txt could not be decoded as audio (Decoding failed)"],
    ["notes.txt", undefined, async () => [new Float32Array(0), new Float32Array(0)], "notes.txt holds no sound"],
    ["stuck.ogg", undefined, never, "stuck.ogg could not be decoded as audio (the decoder gave no answer within 1 s)"],
    ["long.mp3", huge, never, "long.mp3 is too large to import (100 MB): files other than WAV are decoded whole, up to 100 MB; as a WAV file it can be imported at any length"],
    ["locked.mp3", { size: 10, readRange: async () => Promise.reject("Permission denied (os error 13)") }, never, "locked.mp3 could not be read: Permission denied (os error 13)"],
  ]) {
    const store = fakeStore();
    await assert.rejects(importing(store, { decode, name, file, decodeLimitMs: 1000 }), (text) => text === expected);
    assert.deepEqual(store.calls, [], name);
  }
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
