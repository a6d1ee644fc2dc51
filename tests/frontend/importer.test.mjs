// Importing an audio file as a recording: what reaches the store, in which order, and that
// a file that cannot be decoded or stored leaves nothing behind.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fakeEncoders, importAsset } from "./support.mjs";

const { importRecording, titleOf } = await importAsset("importer.js");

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

const importing = (store, { decode, name = "Team call.mp3" }) =>
  importRecording({
    invoke: store.invoke,
    name,
    bytes: new ArrayBuffer(8),
    createEncoder: fakeEncoders().create,
    chunkSeconds: 1,
    decode,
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

test("a file that cannot be decoded, or holds nothing, is named and nothing is written", async () => {
  for (const [decode, expected] of [
    [async () => Promise.reject(new Error("Decoding failed")), "notes.txt could not be decoded as audio (Decoding failed)"],
    [async () => [new Float32Array(0), new Float32Array(0)], "notes.txt holds no sound"],
  ]) {
    const store = fakeStore();
    await assert.rejects(importing(store, { decode, name: "notes.txt" }), (text) => text === expected);
    assert.deepEqual(store.calls, []);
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

test("titles come from the file name", () => {
  assert.equal(titleOf("Team call.mp3"), "Team call");
  assert.equal(titleOf(".hidden"), ".hidden");
  assert.equal(titleOf("a.b.ogg"), "a.b");
  assert.equal(titleOf("noext"), "noext");
});
