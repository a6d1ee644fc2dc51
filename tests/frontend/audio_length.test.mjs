// The length a compressed file states, read from files made by the formats' own encoders
// (lame, flac, GStreamer's Opus encoder) and by our WebM writer, and a header that says less
// than the file holds.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { encodeTone, importAsset, tempDir } from "./support.mjs";

const { statedLength } = await importAsset("audio_length.js");
const { muxOpusWebm } = await importAsset("webm.js");

const dir = tempDir();

// Raw 16-bit stereo noise of `seconds` at `rate`, as a file the encoders read.
function rawNoise(seconds, rate) {
  const path = join(dir, `noise-${seconds}-${rate}.raw`);
  const bytes = new Uint8Array(seconds * rate * 4).map(() => Math.floor(Math.random() * 64));
  execFileSync("sh", ["-c", `cat > '${path}'`], { input: bytes });
  return path;
}

function made(name, command) {
  const path = join(dir, name);
  execFileSync("sh", ["-c", command.replaceAll("OUT", `'${path}'`)], { stdio: ["ignore", "ignore", "pipe"] });
  return new Uint8Array(readFileSync(path));
}

const fileReader = (bytes) => async (offset, length) => bytes.slice(offset, offset + length).buffer;
const lengthOf = (bytes) => statedLength(bytes.subarray(0, 64 << 10), bytes.length, fileReader(bytes));

test("the length each format states is found without decoding", async () => {
  const raw = rawNoise(30, 44100);
  const rawArgs = "-r -s 44.1 --bitwidth 16 --signed --little-endian --resample 44.1";
  const tone = encodeTone({ seconds: 30 });
  const webm = muxOpusWebm({ packets: tone.packets, channels: 2, preSkip: tone.preSkip }).bytes;
  const withoutDuration = webm.slice();
  const at = withoutDuration.findIndex((b, i) => b === 0x44 && withoutDuration[i + 1] === 0x89);
  withoutDuration[at + 1] = 0x88; // an element no reader knows: the duration is gone
  for (const [label, bytes, format, rate, channels] of [
    ["MP3, variable rate (Xing)", made("vbr.mp3", `lame --quiet ${rawArgs} -V 5 '${raw}' OUT`), "MP3", 44100, 2],
    ["MP3, constant rate, no header", made("cbr.mp3", `lame --quiet ${rawArgs} -b 64 -t '${raw}' OUT`), "MP3", 44100, 2],
    ["MP3 behind an ID3 tag", made("id3.mp3", `lame --quiet ${rawArgs} -b 96 --tt Standup --add-id3v2 '${raw}' OUT`), "MP3", 44100, 2],
    ["FLAC", made("a.flac", `flac --silent --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 -o OUT '${raw}'`), "FLAC", 44100, 2],
    ["Ogg Opus", made("a.opus", "gst-launch-1.0 -q audiotestsrc num-buffers=1500 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! oggmux ! filesink location=OUT"), "Ogg"],
    ["WebM with its duration", webm, "WebM"],
    ["WebM without a duration (its last cluster's time)", withoutDuration, "WebM"],
  ]) {
    const length = await lengthOf(bytes);
    assert.equal(length.format, format, label);
    // The last cluster starts within its span of the end.
    const slack = label.includes("cluster") ? 5.1 : 0.2;
    assert.ok(Math.abs(length.seconds - 30) <= slack, `${label}: ${length.seconds} s`);
    if (rate) assert.deepEqual([length.rate, length.channels], [rate, channels], label);
  }
});

test("a header that says less than the file holds, or nothing, does not shorten it", async () => {
  const raw = rawNoise(60, 44100);
  const mp3 = made("long.mp3", `lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 320 '${raw}' OUT`);
  // The Info header's frame count says one second.
  const info = mp3.findIndex((b, i) => String.fromCharCode(...mp3.subarray(i, i + 4)) === "Info" || String.fromCharCode(...mp3.subarray(i, i + 4)) === "Xing");
  new DataView(mp3.buffer).setUint32(info + 8, 38);
  assert.ok((await lengthOf(mp3)).seconds >= 59, "no shorter than the file at the highest rate");
  // Unknown bytes and a FLAC stream that does not give its length.
  assert.equal(await lengthOf(new Uint8Array(4096).fill(7)), null);
  const flac = made("unknown.flac", `flac --silent --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 -o OUT '${raw}'`);
  flac.fill(0, 8 + 13, 8 + 18); // STREAMINFO's sample count: 0, "not known"
  flac[8 + 13] &= 0xf0;
  assert.deepEqual(await lengthOf(flac), { format: "FLAC", seconds: null });
});
