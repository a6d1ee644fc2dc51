// The recording path without a browser: the mixer that lines the streams up, and the chunk
// writer that cuts them into WebM files, with a stand-in encoder that behaves like Opus
// (a 312-sample look-ahead, 20 ms packets, a padded last packet).
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { fakeEncoders, importAsset } from "./support.mjs";

const { StereoMixer, peakLevel } = await importAsset("mixer.js");
const { ChunkWriter } = await importAsset("chunker.js");

const ramp = (from, n) => Float32Array.from({ length: n }, (_, i) => (from + i) / 1e6);

// Packets of 10 ms (480 samples) of a ramp, as a capture delivers them: the k-th arrives when
// its last sample is recorded, plus what `late` adds (a delivery delay common to all streams
// would shift them all alike).
function deliver(mixer, source, { startMs = 0, packets, from = 0, late = () => 0 }) {
  for (let k = 0; k < packets; k += 1) {
    const first = from + k * 480;
    mixer.push(source, ramp(first, 480), startMs + (k + 1) * 10 + late(k));
  }
}

describe("StereoMixer", () => {
  test("each stream is placed by its start and its sample count, not by when packets arrive", () => {
    const mixer = new StereoMixer();
    // The microphone starts at 0, the system audio 100 ms later; both arrive with jitter of
    // up to 40 ms, in bursts, in a different order.
    deliver(mixer, "mic", { packets: 100, late: (k) => (k % 7 === 3 ? 40 : k % 5) });
    deliver(mixer, "system", { startMs: 100, packets: 90, from: 1e5, late: (k) => (k % 3 ? 25 : 0) });
    const { left, right } = mixer.pull(48000);
    assert.deepEqual(left, ramp(0, 48000));
    assert.deepEqual(right.subarray(0, 4800), new Float32Array(4800));
    assert.deepEqual(right.subarray(4800), ramp(1e5, 43200));
    assert.deepEqual(mixer.filled, { left: 0, right: 4800 });
  });

  test("packets that miss their places leave silence there and move nothing after them", () => {
    const mixer = new StereoMixer();
    deliver(mixer, "system", { packets: 10 });
    assert.deepEqual(mixer.pull(2400).right, ramp(0, 2400));
    // The stream stalls: nothing comes for 300 ms, then packets 10.. arrive at once. The
    // places of packet 10 have passed by then.
    assert.deepEqual(mixer.pull(2880).right.subarray(2400), new Float32Array(480));
    deliver(mixer, "system", { startMs: 100, packets: 10, from: 4800, late: (k) => 300 - k * 10 });
    assert.deepEqual(mixer.pull(1920).right, ramp(5280, 1920));
    assert.equal(mixer.dropped.system, 480);
    assert.equal(mixer.filled.right, 480);
  });

  test("the echo-cancelled stream fills the left channel, the raw microphone only the places it misses", () => {
    const mixer = new StereoMixer();
    mixer.setCleanEnabled(true);
    deliver(mixer, "mic", { packets: 20 });
    // The canceller's output: the same samples, processed (here: negated), a little later.
    const clean = (k, at) => mixer.push("clean", ramp(k * 480, 480).map((v) => -v), at);
    for (let k = 0; k < 5; k += 1) clean(k, (k + 1) * 10 + 0.005);
    let left = mixer.pull(3360).left;
    // Blocks 5 and 6 are not there in time: the raw microphone at the same places.
    assert.deepEqual(left, ramp(0, 3360).map((v, i) => (i < 2400 ? -v : v)));
    for (let k = 5; k < 20; k += 1) clean(k, 400);
    left = mixer.pull(6240).left;
    assert.deepEqual(left, ramp(3360, 6240).map((v) => -v));
    assert.equal(mixer.rawLeft, 960);
    assert.equal(mixer.dropped.clean, 960);
    assert.equal(mixer.filled.left, 0);
  });

  test("the echo-cancelled stream sits where the microphone samples it came from sit, however late it comes", () => {
    const mixer = new StereoMixer();
    mixer.setCleanEnabled(true);
    mixer.restart("mic");
    mixer.restart("clean");
    // The canceller's output comes 30 ms after the microphone's packets, always: dated by its
    // own arrivals it would land 30 ms late.
    for (let k = 0; k < 20; k += 1) {
      mixer.push("mic", ramp(k * 480, 480), (k + 1) * 10);
      mixer.push("clean", ramp(k * 480, 480).map((v) => -v), (k + 1) * 10 + 30);
    }
    assert.deepEqual(mixer.pull(9600).left, ramp(0, 9600).map((v) => -v));
    assert.equal(mixer.rawLeft, 0);

    // The capture loses 400 ms and goes on: the microphone is re-dated after a window of
    // late arrivals, and the canceller's output of the samples after it goes with it.
    for (let k = 20; k < 600; k += 1) {
      const at = (k + 1) * 10 + (k >= 40 ? 400 : 0);
      mixer.push("mic", ramp(k * 480, 480), at);
      mixer.push("clean", ramp(k * 480, 480).map((v) => -v), at + 30);
    }
    const left = mixer.pull(307200 - 9600).left; // places 9600..
    // Sample 19200 + n (after the gap) was recorded at 800 ms + n.
    assert.deepEqual(left.subarray(210400, 250400), ramp(220000 - 19200, 40000).map((v) => -v));
  });

  test("a clock that starts later moves every date back and drops what came before it", () => {
    const mixer = new StereoMixer();
    mixer.setCleanEnabled(true);
    mixer.restart("mic");
    mixer.restart("clean");
    deliver(mixer, "mic", { packets: 30 });
    deliver(mixer, "system", { startMs: 50, packets: 25, from: 1e5 });
    for (let k = 0; k < 30; k += 1) mixer.push("clean", ramp(k * 480, 480).map((v) => -v), (k + 1) * 10 + 5);
    mixer.rebase(100); // the recording starts at 100 ms on the old clock
    const { left, right } = mixer.pull(9600);
    assert.deepEqual(left, ramp(4800, 9600).map((v) => -v));
    assert.deepEqual(right, ramp(1e5 + 2400, 9600));
    assert.deepEqual(mixer.dropped, { mic: 0, clean: 0, system: 0 });
  });

  test("a new capture is dated afresh; a stream that goes on after a gap is re-dated within a window", () => {
    const mixer = new StereoMixer();
    deliver(mixer, "mic", { packets: 10 });
    mixer.pull(4800);
    mixer.restart("mic"); // another microphone from 400 ms on, counting from 0 again
    deliver(mixer, "mic", { startMs: 400, packets: 10, from: 9000 });
    const after = mixer.pull(19200).left;
    assert.deepEqual(after.subarray(0, 14400), new Float32Array(14400));
    assert.deepEqual(after.subarray(14400), ramp(9000, 4800));

    // Without a restart: the capture loses 400 ms and goes on. Within a window of arrivals
    // it is placed where it now belongs (sample 144000 + n was recorded at 3400 ms + n).
    const gap = new StereoMixer();
    deliver(gap, "system", { packets: 300 });
    gap.pull(144000);
    deliver(gap, "system", { startMs: 3400, packets: 300, from: 144000 });
    const out = gap.pull(4 * 48000).right; // places 144000..
    assert.deepEqual(out.subarray(126000, 156000), ramp(270000 - 19200, 30000));
  });

  // Dated packets: capture dates on the host's clock, which here runs 5000 ms ahead of the
  // recording's; packet k of a stream was captured at capturedMs + 10 k.
  function deliverDated(mixer, source, { capturedMs, packets, from = 0, arrive, date = () => 0 }) {
    for (let k = 0; k < packets; k += 1) {
      const at = capturedMs + k * 10;
      mixer.push(source, ramp(from + k * 480, 480), arrive(k, at + date(k) + 10 - 5000), at + date(k));
    }
  }

  test("dated streams sit where they were captured, whichever of them comes later", () => {
    const mixer = new StereoMixer();
    mixer.setCleanEnabled(true);
    mixer.restart("mic");
    mixer.restart("clean");
    // The system audio arrives at once, the microphone 35 ms later with jitter, and the
    // canceller's output 250 ms later still: dated by arrivals the left side would land late.
    deliverDated(mixer, "system", { capturedMs: 5050, packets: 60, from: 1e5, arrive: (k, end) => end + (k % 4) * 7 });
    deliverDated(mixer, "mic", { capturedMs: 5000, packets: 60, arrive: (k, end) => end + 35 + (k % 3) * 11 });
    deliverDated(mixer, "clean", { capturedMs: 5000, packets: 60, arrive: (k, end) => end + 285 });
    mixer.rebase(20); // the recording starts 20 ms into the clock
    const { left, right } = mixer.pull(19200);
    assert.deepEqual(left.subarray(0, 18240), ramp(960, 18240));
    assert.deepEqual(right.subarray(0, 1440), new Float32Array(1440));
    assert.deepEqual(right.subarray(1440), ramp(1e5, 17760));
    assert.equal(mixer.rawLeft, 0);
  });

  test("a dated stream takes its latest date until it is first taken, then keeps to its count until its dates jump", () => {
    const mixer = new StereoMixer();
    // The capture's first dates are 3 ms late, then right (nothing is taken yet); later they
    // wander by up to 1.5 ms, and from packet 60 on they are 100 ms later than the count says
    // (the capture lost that much).
    const date = (k) => (k < 10 ? 3 : k < 20 ? 0 : k < 60 ? (k % 5) * 0.75 - 1.5 : 100);
    deliverDated(mixer, "system", { capturedMs: 5004, packets: 20, date, arrive: (k, end) => end });
    const first = mixer.pull(9600).right;
    assert.deepEqual(first.subarray(0, 192), new Float32Array(192));
    assert.deepEqual(first.subarray(192), ramp(0, 9408));
    deliverDated(mixer, "system", { capturedMs: 5204, packets: 60, from: 9600, date: (k) => date(k + 20), arrive: (k, end) => end });
    const rest = mixer.pull(28800).right; // places 9600..
    assert.deepEqual(rest.subarray(0, 19392), ramp(9408, 19392));
    assert.deepEqual(rest.subarray(19392, 24192), new Float32Array(4800));
    assert.deepEqual(rest.subarray(24192), ramp(28800, 4608));
    assert.equal(mixer.filled.right, 192 + 4800);
  });

  test("a dated stream follows a device clock that drifts a sample at a time, never cutting or inserting a stretch", () => {
    // Two sound cards 150 ppm apart: over 70 s the dates part from the count by 10.5 ms, with
    // 1 ms of jitter on top. Nothing is re-dated: every sample is there once, but for a few
    // said twice or left out one at a time, and the stream stays where its dates put it.
    for (const ppm of [150, -150]) {
      const mixer = new StereoMixer();
      const packets = 7000;
      const date = (k) => k * 10 * ppm * 1e-6 + ((k * 7) % 5) * 0.5 - 1;
      const out = [];
      for (let k = 0; k < packets; k += 1) {
        const at = 5000 + k * 10 + date(k);
        mixer.push("system", ramp(k * 480, 480), at + 10 - 5000, at);
        if (k % 100 === 99 && k > 100) out.push(...mixer.pull(48000).right); // a second behind
      }
      const values = out.map((v) => Math.round(v * 1e6));
      const start = values.findIndex((v) => v > 0) - 1;
      let repeated = 0, skipped = 0;
      for (let p = start + 1; p < values.length; p += 1) {
        const step = values[p] - values[p - 1];
        if (step === 0) repeated += 1;
        else if (step === 2) skipped += 1;
        else assert.equal(step, 1, `place ${p}`);
      }
      const drift = Math.abs(packets * 480 * ppm * 1e-6);
      assert.ok(Math.abs(repeated - skipped - Math.sign(ppm) * drift) < 72, `${ppm} ppm: ${repeated} repeated, ${skipped} skipped`);
      assert.ok(repeated + skipped < drift + 100, `${ppm} ppm: ${repeated} repeated, ${skipped} skipped`);
      // The last sample taken sits where its date says (without the jitter), within a
      // millisecond: the capture clock runs 5000 ms ahead of the recording's.
      const last = values.length - 1;
      const dated = values[last] * (1 + ppm * 1e-6);
      assert.ok(Math.abs(last - dated) < 48, `${ppm} ppm: ${last - dated} samples off`);
      assert.deepEqual(mixer.dropped.system, 0);
    }
  });

  test("non-finite samples become silence, and a stream far ahead keeps only its newest backlog", () => {
    const mixer = new StereoMixer({ maxBacklog: 4800 });
    mixer.push("mic", [null, 0.25, NaN], 0.0625);
    assert.deepEqual([...mixer.pull(3).left], [0, 0.25, 0]);
    const ahead = new StereoMixer({ maxBacklog: 4800 });
    deliver(ahead, "system", { packets: 30 });
    ahead.pull(1);
    assert.equal(ahead.dropped.system, 14400 - 4800);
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

  // However its encoder fails, the chunk is lost whole (its failure settles after the next
  // chunk was closed), and the chunks after it arrive numbered on from the last one handed
  // over, each from an encoder of its own.
  for (const failHow of ["flush", "encode", "silent", "create"]) {
    test(`a chunk whose encoder fails (${failHow}) is reported as lost, and the next one takes its number`, async () => {
      const { create, made } = fakeEncoders({ failOn: new Set([1]), failHow, flushDelays: [0, 20] });
      const chunks = [];
      const errors = [];
      const writer = new ChunkWriter({
        chunkSamples: 960,
        createEncoder: create,
        onChunk: (c) => chunks.push([c.index, c.samples]),
        onError: (e, index, lost) => errors.push([index, lost]),
      });
      writer.write([new Float32Array(960 * 3 + 480), new Float32Array(960 * 3 + 480)]);
      await writer.finish();
      assert.deepEqual(chunks, [[0, 960], [1, 960], [2, 480]]);
      assert.deepEqual(errors, [[1, { atSample: 960, samples: 960 }]]);
      assert.equal(writer.index, 3);
      assert.equal(made.length, 4);
      assert.ok(made[2].fed.length > 0 && made[3].fed.length > 0);
      assert.ok(made.every((m, n) => m.closed || (n === 1 && failHow === "create")));
    });
  }

  test("a chunk whose hand-over fails keeps its number", async () => {
    const { create } = fakeEncoders();
    const chunks = [];
    const errors = [];
    const writer = new ChunkWriter({
      chunkSamples: 960,
      createEncoder: create,
      onChunk: (c) => {
        if (c.index === 1) throw "write failed";
        chunks.push(c.index);
      },
      onError: (e, index, lost) => errors.push([index, e, lost]),
    });
    writer.write([new Float32Array(960 * 3), new Float32Array(960 * 3)]);
    await writer.finish();
    assert.deepEqual(chunks, [0, 2]);
    assert.deepEqual(errors, [[1, "write failed", undefined]]);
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
