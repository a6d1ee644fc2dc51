// Reading WAV files in pieces and bringing their rate to 48 kHz a piece at a time: every
// sample layout read here gives the file's samples, and a stream resampled in pieces is the
// same as one resampled whole, of the exact length, without loss in the pass band and
// without what lies above the new Nyquist rate.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset, wavFile, wavSample } from "./support.mjs";

const { readWavHeader, wavPieces } = await importAsset("wav_reader.js");
const { Resampler } = await importAsset("resampler.js");

const rangesOf = (bytes) => async (offset, length) => bytes.slice(offset, offset + length).buffer;

async function readAll(bytes, { head = 64 << 10, piece = 1000 } = {}) {
  const readRange = rangesOf(bytes);
  const wav = await readWavHeader(bytes.subarray(0, head), bytes.length, readRange);
  if (!wav) return null;
  const left = [];
  const right = [];
  let same = true;
  for await (const [l, r] of wavPieces(wav, readRange, piece)) {
    left.push(...l);
    right.push(...r);
    same &&= l === r;
  }
  return { wav, left, right, same };
}

test("every sample layout read here gives the file's samples, its first two channels", async () => {
  for (const [layout, step] of [
    [{ bits: 8 }, 1 / 128],
    [{ bits: 16 }, 1 / 32768],
    [{ bits: 24 }, 1 / 8388608],
    [{ bits: 32 }, 1e-7],
    [{ bits: 32, float: true }, 1e-7],
    [{ bits: 64, float: true }, 1e-7],
    [{ bits: 16, extensible: true }, 1 / 32768],
    [{ bits: 32, float: true, extensible: true }, 1e-7],
  ]) {
    for (const channels of [1, 2, 3]) {
      const frames = 3001;
      const bytes = wavFile({ rate: 44100, channels, frames, ...layout });
      // A header read of only 40 bytes: the chunks past it are reached by further reads.
      for (const head of [40, 64 << 10]) {
        const got = await readAll(bytes, { head });
        const name = `${JSON.stringify(layout)} ${channels} channels, head ${head}`;
        assert.deepEqual({ ...got.wav.format, frames: got.wav.frames }, { ...got.wav.format, frames }, name);
        assert.equal(got.wav.format.rate, 44100);
        assert.equal(got.left.length, frames, name);
        assert.equal(got.same, channels === 1, name);
        for (let i = 0; i < frames; i += 1) {
          assert.ok(Math.abs(got.left[i] - wavSample(i, 0)) <= step, `${name}: left ${i}`);
          assert.ok(Math.abs(got.right[i] - wavSample(i, channels > 1 ? 1 : 0)) <= step, `${name}: right ${i}`);
        }
      }
    }
  }
});

test("what is no WAV file read here is left to the page's decoder", async () => {
  const pcm = wavFile({ rate: 48000, channels: 1, bits: 16, frames: 10 });
  const alaw = pcm.slice();
  alaw[20] = 6; // the a-law code in the fmt chunk
  const rf64 = pcm.slice();
  rf64.set([0x52, 0x46, 0x36, 0x34]); // "RF64"
  const ogg = new TextEncoder().encode("OggS\0\x02 and more that is not a WAV file at all");
  for (const bytes of [alaw, rf64, ogg, new Uint8Array(4)])
    assert.equal(await readWavHeader(bytes, bytes.length, rangesOf(bytes)), null);
});

test("a data size past the end of the file means up to the end", async () => {
  const bytes = wavFile({ rate: 48000, channels: 2, bits: 16, frames: 1000 });
  const dataSize = bytes.length - 4;
  new DataView(bytes.buffer).setUint32(dataSize, 0xffffffff, true);
  const got = await readAll(bytes);
  assert.equal(got.left.length, 1000);
  assert.equal(got.wav.frames, 1000);
});

function tone(frequency, rate, frames) {
  const plane = new Float32Array(frames);
  for (let i = 0; i < frames; i += 1) plane[i] = 0.5 * Math.sin((2 * Math.PI * frequency * i) / rate);
  return plane;
}

function resample(from, planes, pieces) {
  const resampler = new Resampler({ from, to: 48000, totalFrames: planes[0].length });
  const out = [[], []];
  let at = 0;
  for (const size of pieces) {
    const [l, r] = resampler.push(planes.map((p) => p.subarray(at, at + size)));
    out[0].push(...l);
    out[1].push(...r);
    at += size;
  }
  const [l, r] = resampler.finish();
  out[0].push(...l);
  out[1].push(...r);
  return out;
}

const rms = (xs, from = 0, to = xs.length) => Math.sqrt(xs.slice(from, to).reduce((s, x) => s + x * x, 0) / (to - from));

test("a stream resampled in pieces is the one resampled whole, of the exact length", () => {
  for (const from of [44100, 16000, 96000, 22050]) {
    const frames = from + 123;
    const planes = [tone(440, from, frames), tone(1000, from, frames)];
    const whole = resample(from, planes, [frames]);
    const pieces = resample(from, planes, [1, 17, 4000, frames - 4018]);
    assert.equal(whole[0].length, Math.round((frames * 48000) / from), `${from} Hz`);
    assert.deepEqual(pieces, whole, `${from} Hz`);
    // The tones keep their level (0.5 / sqrt 2), away from the silent edges.
    for (const channel of whole) assert.ok(Math.abs(rms(channel, 1000, channel.length - 1000) - 0.3536) < 0.004, `${from} Hz`);
  }
});

test("a constant stays exact, one channel serves both, and what lies above 24 kHz is taken out", () => {
  const constant = new Float32Array(5000).fill(0.25);
  const resampler = new Resampler({ from: 44100, to: 48000, totalFrames: 5000 });
  const pushed = resampler.push([constant, constant]);
  assert.equal(pushed[0], pushed[1]);
  const [left] = resample(44100, [constant, constant], [5000]);
  for (let i = 200; i < left.length - 200; i += 1) assert.ok(Math.abs(left[i] - 0.25) < 1e-6);
  const high = tone(30000, 96000, 96000);
  const [out] = resample(96000, [high, high], [96000]);
  assert.ok(rms(out, 1000, out.length - 1000) < 0.005, "30 kHz at 96 kHz does not fold back to 18 kHz");
});
