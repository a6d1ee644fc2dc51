// The recording path without a browser: the mixer that lines the streams up, and the chunk
// writer that cuts them into WebM files, with a stand-in encoder that behaves like Opus
// (a 312-sample look-ahead, 20 ms packets, a padded last packet).
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { fakeEncoders, importAsset } from "./support.mjs";

const { StereoMixer, peakLevel } = await importAsset("mixer.js");
const { ChunkWriter } = await importAsset("chunker.js");

const ramp = (from, n) => Float32Array.from({ length: n }, (_, i) => (from + i) / 1e6);

describe("StereoMixer", () => {
  test("microphone left, system audio right, silence where a stream is short", () => {
    const mixer = new StereoMixer();
    mixer.push("mic", ramp(0, 300));
    mixer.push("mic", ramp(300, 300));
    mixer.push("system", [0.5, 0.5]);
    const { left, right } = mixer.pull(500);
    assert.deepEqual(left, ramp(0, 500));
    assert.deepEqual([...right.subarray(0, 3)], [0.5, 0.5, 0]);
    assert.equal(mixer.filled.right, 498);
    assert.deepEqual(mixer.pull(100).left, ramp(500, 100)); // the rest of the second packet
  });

  test("non-finite samples become silence", () => {
    const mixer = new StereoMixer();
    mixer.push("mic", [null, 0.25, NaN]);
    assert.deepEqual([...mixer.pull(3).left], [0, 0.25, 0]);
  });

  test("the echo-cancelled stream takes the left channel once it delivers, and gives it back when it stalls", () => {
    const mixer = new StereoMixer({ cleanStall: 960 });
    mixer.setCleanEnabled(true);
    mixer.push("mic", ramp(0, 480));
    assert.deepEqual(mixer.pull(480).left, ramp(0, 480)); // no clean audio yet: raw microphone
    mixer.push("mic", ramp(480, 480));
    mixer.push("clean", ramp(5000, 480));
    assert.deepEqual(mixer.pull(480).left, ramp(5000, 480));
    assert.equal(mixer.queues.mic.length, 0); // the raw samples it replaced are gone

    mixer.push("mic", ramp(960, 1440));
    mixer.pull(480); // the canceller falls silent: a gap, not yet a fallback
    assert.equal(mixer.left, "clean");
    mixer.pull(480);
    assert.equal(mixer.left, "mic");
    // The microphone went on in step meanwhile: it resumes with what is due now.
    assert.deepEqual(mixer.pull(480).left, ramp(1920, 480));

    mixer.setCleanEnabled(false); // a stopped canceller never takes over again
    mixer.push("clean", ramp(0, 4800));
    mixer.push("mic", ramp(9000, 480));
    assert.deepEqual(mixer.pull(480).left, ramp(9000, 480));
  });

  test("a stream that runs ahead keeps only its newest backlog", () => {
    const mixer = new StereoMixer({ maxBacklog: 1000 });
    mixer.push("system", ramp(0, 3000));
    const { right } = mixer.pull(500);
    assert.deepEqual(right, ramp(0, 500));
    assert.equal(mixer.dropped.system, 1500);
    assert.deepEqual(mixer.pull(1000).right, ramp(2000, 1000));
  });

  test("the level of a packet is its peak, bounded to 0..1", () => {
    assert.equal(peakLevel(Float32Array.from([0.1, -0.5, 0.25])), 0.5);
    assert.equal(peakLevel(Float32Array.from([3])), 1);
    assert.equal(peakLevel(new Float32Array(0)), 0);
  });
});

describe("ChunkWriter", () => {
  test("cuts at exact sample counts, whatever the size of the writes, and hands chunks over in order", async () => {
    const { create, made } = fakeEncoders({ flushDelays: [30, 0, 10] }); // the first finishes last
    const chunks = [];
    const writer = new ChunkWriter({ chunkSamples: 48000, createEncoder: create, onChunk: (c) => chunks.push(c) });
    let at = 0;
    for (const size of [1000, 47000, 480, 40000, 20000, 11520]) {
      writer.write([ramp(at, size), ramp(at, size)]);
      at += size;
    }
    await writer.finish();
    assert.deepEqual(chunks.map((c) => c.index), [0, 1, 2]);
    assert.deepEqual(chunks.map((c) => c.samples), [48000, 48000, 24000]);
    assert.deepEqual(chunks.map((c) => c.durationMs), [1000, 1000, 500]);
    // Each chunk's encoder saw its own samples, timed from the chunk's start.
    // (then silence past the look-ahead to a frame boundary: 48000 + 312 -> 48960).
    assert.deepEqual(made[1].fed.map((f) => [f.offset, f.frames]), [[0, 480], [480, 40000], [40480, 7520], [48000, 960]]);
    assert.equal(made[1].fed[0].first, ramp(48000, 1)[0]);
    assert.ok(made.every((m) => m.closed));
    for (const c of chunks) assert.deepEqual([...c.bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
  });

  test("a failed chunk is reported and the chunks after it still arrive", async () => {
    const { create } = fakeEncoders({ failOn: new Set([1]) });
    const chunks = [];
    const errors = [];
    const writer = new ChunkWriter({
      chunkSamples: 960,
      createEncoder: create,
      onChunk: (c) => chunks.push(c.index),
      onError: (e, index) => errors.push([index, e.message]),
    });
    writer.write([new Float32Array(960 * 3), new Float32Array(960 * 3)]);
    await writer.finish();
    assert.deepEqual(chunks, [0, 2]);
    assert.deepEqual(errors, [[1, "encoder 1 failed"]]);
  });

  test("finishing on a chunk boundary writes no empty chunk", async () => {
    const { create, made } = fakeEncoders();
    const chunks = [];
    const writer = new ChunkWriter({ chunkSamples: 960, createEncoder: create, onChunk: (c) => chunks.push(c.index) });
    writer.write([new Float32Array(960), new Float32Array(960)]);
    await writer.finish();
    assert.deepEqual(chunks, [0]);
    assert.equal(made.length, 1);
    assert.equal(writer.index, 1);
  });
});
