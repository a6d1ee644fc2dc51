// An MP3 file decoded frame by frame: the walk finds every frame (the Info frame and the
// tags around the frames are no sound), each frame goes to the decoder once and in order, a
// stretch at a time, and what the decoder gives comes out as it gave it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { STRETCH_FRAMES, mp3Decoded, walkMp3 } = await importAsset("mp3_source.js");

const FRAME = 208; // MPEG-1 layer III, 64 kbit/s, 44.1 kHz, joint stereo, no padding

// An ID3v2 tag, an Info frame, `count` frames each carrying its number, and an ID3v1 tag.
function mp3File(count) {
  const id3 = new Uint8Array(10 + 20);
  id3.set([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 20]);
  const frames = new Uint8Array(FRAME * (count + 1));
  for (let i = 0; i <= count; i += 1) {
    frames.set([0xff, 0xfb, 0x50, 0x44], i * FRAME);
    new DataView(frames.buffer).setUint32(i * FRAME + 40, i); // past the side information
  }
  frames.set([0x49, 0x6e, 0x66, 0x6f], 4 + 32); // "Info" in the first frame
  const tail = new Uint8Array(128);
  tail.set([0x54, 0x41, 0x47]);
  const bytes = new Uint8Array(id3.length + frames.length + tail.length);
  bytes.set(id3);
  bytes.set(frames, id3.length);
  bytes.set(tail, id3.length + frames.length);
  return bytes;
}

// A decoder that answers each frame with 1152 samples of its number, a few frames late (as
// a real one does), and takes its frames a little later than they are handed over.
function fakeDecoder(log) {
  return ({ onOutput }) => {
    let queued = 0;
    const late = [];
    return {
      decode(bytes, timestamp) {
        const number = new DataView(bytes.buffer, bytes.byteOffset).getUint32(40);
        log.push({ number, timestamp, length: bytes.length });
        queued += 1;
        setTimeout(() => {
          queued -= 1;
          late.push(number);
          if (late.length > 3) onOutput(Array(2).fill(new Float32Array(1152).fill(late.shift())));
        }, 1);
      },
      queueSize: () => queued,
      flush: async () => {
        for (const number of late.splice(0)) onOutput(Array(2).fill(new Float32Array(1152).fill(number)));
      },
      close: () => log.push("closed"),
    };
  };
}

test("every frame is walked and decoded once, in order, a stretch at a time", async () => {
  const count = STRETCH_FRAMES + 77;
  const bytes = mp3File(count);
  const reads = [];
  const readRange = async (offset, length) => {
    reads.push(length);
    return bytes.slice(offset, offset + length).buffer;
  };
  const walked = await walkMp3(bytes.subarray(0, 64 << 10), bytes.length, readRange);
  assert.deepEqual([walked.rate, walked.channels, walked.samples, walked.starts.length], [44100, 2, 1152, count + 1]);

  const log = [];
  const got = [];
  let stretches = 0;
  for await (const [left] of mp3Decoded(walked, readRange, fakeDecoder(log))) {
    stretches += 1;
    for (let i = 0; i < left.length; i += 1152) got.push(left[i]);
  }
  const numbers = Array.from({ length: count }, (_, i) => i + 1); // 0 is the Info frame
  assert.deepEqual(got, numbers);
  assert.deepEqual(log.slice(0, -1).map((entry) => entry.number), numbers);
  assert.ok(log.slice(0, -1).every((entry, i) => entry.length === FRAME && entry.timestamp === Math.round((i * 1152 * 1e6) / 44100)));
  assert.equal(log.at(-1), "closed");
  assert.ok(stretches >= 2, "the sound comes out as it is decoded");
  assert.ok(Math.max(...reads.slice(1)) <= STRETCH_FRAMES * FRAME, "no read over a stretch");
});

test("a decoder that fails, or a consumer that stops, closes the decoder", async () => {
  const bytes = mp3File(100);
  const readRange = async (offset, length) => bytes.slice(offset, offset + length).buffer;
  const walked = await walkMp3(bytes, bytes.length, readRange);
  const log = [];
  // As a WebCodecs decoder fails: the error comes by the callback, and a flush after it
  // rejects.
  const failing = ({ onError }) => {
    let error = null;
    return {
      decode: () =>
        setTimeout(() => {
          error = error || new Error("Decoding error");
          onError(error);
        }, 0),
      queueSize: () => 0,
      flush: async () => {
        await new Promise((resolve) => setTimeout(resolve, 5));
        if (error) throw error;
      },
      close: () => log.push("closed"),
    };
  };
  await assert.rejects(async () => {
    for await (const planes of mp3Decoded(walked, readRange, failing)) void planes;
  }, /Decoding error/);
  assert.deepEqual(log, ["closed"]);

  const stopped = [];
  for await (const planes of mp3Decoded(walked, readRange, fakeDecoder(stopped))) {
    void planes;
    break;
  }
  assert.equal(stopped.at(-1), "closed");
});

test("bytes that are no MP3 frames are not walked", async () => {
  for (const bytes of [new Uint8Array(4096).fill(7), new Uint8Array([0xff, 0xfb, 0x50, 0x44, 0, 0, 0, 0])]) {
    assert.equal(await walkMp3(bytes, bytes.length, async () => new ArrayBuffer(0)), null);
  }
});
