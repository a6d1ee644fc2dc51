// The WebM writer: real Opus packets from GStreamer's encoder, muxed by our writer, must
// decode again with GStreamer's Matroska demuxer and Opus decoder, with the right length.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { decodeWebm, encodeTone, importAsset, rms, tempDir } from "./support.mjs";

const webm = await importAsset("webm.js");
const dir = tempDir();

function muxAndDecode(name, options) {
  const { bytes, samples } = webm.muxOpusWebm(options);
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return { samples, decoded: decodeWebm(path) };
}

describe("muxOpusWebm output decodes as Opus in WebM", () => {
  // The encoder pads its last frame: the chunk must say so, and end where the input ended.
  const cases = [
    { name: "10 s in 20 ms frames (two clusters)", seconds: 10, frameMs: 20 },
    { name: "1 s in 60 ms frames", seconds: 1, frameMs: 60 },
    { name: "0.5 s in 10 ms frames", seconds: 0.5, frameMs: 10 },
    { name: "12 s mono", seconds: 12, frameMs: 20, channels: 1 },
  ];
  for (const { name, seconds, frameMs, channels = 2 } of cases) {
    test(name, () => {
      const tone = encodeTone({ seconds, frameMs, channels });
      const input = seconds * 48000;
      const coded = tone.packets.reduce((n, p) => n + webm.opusPacketSamples(p), 0);
      const endPadding = coded - tone.preSkip - input;
      assert.ok(endPadding >= 0 && endPadding < (frameMs * 48000) / 1000, `padding ${endPadding}`);

      const { samples, decoded } = muxAndDecode(`${seconds}-${frameMs}-${channels}.webm`, {
        packets: tone.packets,
        channels,
        preSkip: tone.preSkip,
        endPadding,
      });
      assert.equal(samples, input);
      assert.equal(decoded.channels, channels);
      assert.equal(decoded.rate, 48000);
      // Within 1 ms of the input: the decoder's own rounding of the start trim.
      assert.ok(Math.abs(decoded.frames - input) <= 48, `decoded ${decoded.frames} of ${input}`);
      // The tone is there, at its level (a 0.8 sine has an RMS of 0.57), to the end.
      const last = decoded.frames;
      assert.ok(Math.abs(rms(decoded.pcm, channels, 0, 4800, last - 4800) - 0.566) < 0.05);
      assert.ok(rms(decoded.pcm, channels, 0, last - 960, last - 100) > 0.4);
    });
  }

  test("a chunk without end padding plays every coded sample after the pre-skip", () => {
    const tone = encodeTone({ seconds: 1 });
    const { samples, decoded } = muxAndDecode("unpadded.webm", { packets: tone.packets, channels: 2, preSkip: tone.preSkip });
    assert.equal(samples, tone.packets.length * 960 - tone.preSkip);
    assert.ok(Math.abs(decoded.frames - samples) <= 48);
  });
});

describe("EBML and Opus details", () => {
  test("element sizes use the shortest length that is not the reserved all-ones value", () => {
    const table = [
      [0, [0x80]],
      [126, [0xfe]],
      [127, [0x40, 0x7f]], // 0xff would read as "unknown size"
      [16382, [0x7f, 0xfe]],
      [16383, [0x20, 0x3f, 0xff]],
      [2 ** 28 - 2, [0x1f, 0xff, 0xff, 0xfe]],
    ];
    for (const [size, bytes] of table) assert.deepEqual(webm.sizeBytes(size), bytes, `size ${size}`);
    assert.deepEqual(webm.sizeBytes(5, 8), [0x01, 0, 0, 0, 0, 0, 0, 5]);
    assert.throws(() => webm.sizeBytes(200, 1), RangeError);
  });

  test("the packet length comes from the table-of-contents byte", () => {
    const table = [
      [[], 0],
      [[(1 << 3) | 0], 960], // SILK narrowband 20 ms, one frame
      [[(3 << 3) | 1, 0, 0], 2 * 2880], // SILK 60 ms, two equal frames
      [[(13 << 3) | 2, 1, 0], 2 * 960], // hybrid 20 ms, two frames of their own sizes
      [[(16 << 3) | 0], 120], // CELT 2.5 ms
      [[(31 << 3) | 3, 0x83], 3 * 960], // CELT 20 ms, code 3 with a count of 3 (and a flag)
      [[(31 << 3) | 3], 0], // a code 3 packet cut before its count
    ];
    for (const [bytes, samples] of table)
      assert.equal(webm.opusPacketSamples(Uint8Array.from(bytes)), samples, `toc ${bytes}`);
  });

  test("the OpusHead round-trips its pre-skip and rejects other bytes", () => {
    const head = webm.opusHead(2, 312);
    assert.equal(head.length, 19);
    assert.equal(head[9], 2);
    assert.equal(webm.preSkipOf(head), 312);
    assert.equal(webm.preSkipOf(head.buffer), 312);
    assert.equal(webm.preSkipOf(new Uint8Array(19)), null);
    assert.equal(webm.preSkipOf(undefined), null);
  });
});
