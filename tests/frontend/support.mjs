// Helpers of the front-end tests: loading the shipped modules, making real Opus packets with
// GStreamer's encoder, and decoding a WebM file back to PCM with GStreamer's demuxer and
// decoder (a reader that is not ours).
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const assets = fileURLToPath(new URL("../../frontend/assets/", import.meta.url));

// The shipped scripts are browser modules with a .js name; node reads them as modules from a
// copy beside a package.json that says so.
let copy;
export async function importAsset(name) {
  if (!copy) {
    copy = mkdtempSync(join(tmpdir(), "norvane-front-"));
    cpSync(assets, copy, { recursive: true });
    writeFileSync(join(copy, "package.json"), '{"type":"module"}');
    process.on("exit", () => rmSync(copy, { recursive: true, force: true }));
  }
  return import(pathToFileURL(join(copy, name)).href);
}

export function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), "norvane-front-test-"));
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function gst(pipeline) {
  execFileSync("gst-launch-1.0", ["-q", ...pipeline.split(/\s+/)], { stdio: ["ignore", "ignore", "pipe"] });
}

// The audio packets (and the pre-skip) of an Ogg Opus stream, read page by page.
export function oggOpusPackets(bytes) {
  const packets = [];
  let partial = [];
  for (let at = 0; at < bytes.length; ) {
    if (String.fromCharCode(...bytes.subarray(at, at + 4)) !== "OggS") throw new Error("not an Ogg page");
    const segments = bytes[at + 26];
    const table = bytes.subarray(at + 27, at + 27 + segments);
    let data = at + 27 + segments;
    for (const lacing of table) {
      partial.push(bytes.subarray(data, data + lacing));
      data += lacing;
      if (lacing < 255) {
        const length = partial.reduce((n, p) => n + p.length, 0);
        const packet = new Uint8Array(length);
        let o = 0;
        for (const p of partial) {
          packet.set(p, o);
          o += p.length;
        }
        packets.push(packet);
        partial = [];
      }
    }
    at = data;
  }
  const head = packets[0];
  const preSkip = head[10] | (head[11] << 8);
  return { channels: head[9], preSkip, packets: packets.slice(2) };
}

// Encodes `seconds` of a sine tone with GStreamer's Opus encoder (a stereo stream, frames
// of `frameMs`); returns its packets and pre-skip.
export function encodeTone({ seconds, frameMs = 20, channels = 2, freq = 440 }) {
  const dir = tempDir();
  const ogg = join(dir, "tone.ogg");
  const samples = 480;
  gst(
    `audiotestsrc wave=sine freq=${freq} num-buffers=${Math.round((seconds * 48000) / samples)} ` +
      `samplesperbuffer=${samples} ! audio/x-raw,rate=48000,channels=${channels} ! ` +
      `opusenc frame-size=${frameMs} ! oggmux ! filesink location=${ogg}`,
  );
  return oggOpusPackets(new Uint8Array(readFileSync(ogg)));
}

// Decodes a WebM file with GStreamer into 16-bit PCM; throws when it does not decode.
export function decodeWebm(path) {
  const wav = path + ".wav";
  gst(`filesrc location=${path} ! matroskademux ! opusdec ! audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=${wav}`);
  const bytes = readFileSync(wav);
  // The samples are the "data" chunk's alone: wavenc writes a LIST chunk after it.
  let channels = 0;
  let rate = 0;
  let pcm = null;
  for (let at = 12; at + 8 <= bytes.length && !pcm; ) {
    const id = bytes.toString("latin1", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") {
      channels = bytes.readUInt16LE(at + 10);
      rate = bytes.readUInt32LE(at + 12);
    } else if (id === "data") {
      const end = Math.min(at + 8 + size, bytes.length);
      pcm = new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + end));
    }
    at += 8 + size + (size & 1);
  }
  if (!pcm || !channels) throw new Error(`${wav} holds no 16-bit samples`);
  return { channels, rate, frames: pcm.length / channels, pcm };
}

// Root mean square of one channel of interleaved 16-bit PCM, scaled to 0..1.
export function rms(pcm, channels, channel, from = 0, to = pcm.length / channels) {
  let sum = 0;
  for (let i = from; i < to; i += 1) sum += (pcm[i * channels + channel] / 32768) ** 2;
  return Math.sqrt(sum / Math.max(1, to - from));
}

// A stand-in for one chunk's encoder: it counts samples and emits 1-byte CELT 20 ms packets
// (TOC 0xF8) for complete 20 ms frames only, as WebKit's encoder does: a partial last frame
// is never coded, and the first 312 decoded samples are look-ahead.
// The encoders numbered in failOn fail as failHow says: "flush" (their flush rejects),
// "encode" (encoding throws, as a WebCodecs encoder closed by an error does), "silent" (they
// give no packets) or "create" (they cannot be made). An encoder's flush waits for its
// flushGates entry, if it has one.
export function fakeEncoders({ flushDelays = [], failOn = new Set(), failHow = "flush", flushGates = [] } = {}) {
  const made = [];
  const create = (onPacket) => {
    const n = made.length;
    const fails = (how) => failOn.has(n) && failHow === how;
    const state = { fed: [], closed: false };
    made.push(state);
    if (fails("create")) throw new Error(`encoder ${n} could not be made`);
    return {
      encode(planes, offset) {
        if (planes.length !== 2) throw new Error("expected two channels");
        if (fails("encode")) throw new Error(`encoder ${n} failed`);
        state.fed.push({ offset, frames: planes[0].length, first: planes[0][0] });
      },
      async flush() {
        await new Promise((r) => setTimeout(r, flushDelays[n] || 0));
        await flushGates[n];
        if (fails("flush")) throw new Error(`encoder ${n} failed`);
        if (fails("silent")) return;
        const total = state.fed.reduce((s, f) => s + f.frames, 0);
        for (let i = 0; i < Math.floor(total / 960); i += 1) onPacket(Uint8Array.of(0xf8));
      },
      preSkip: () => 312,
      close() {
        state.closed = true;
      },
    };
  };
  return { create, made };
}

// The value of sample `i` of channel `c` in the WAV files that wavFile writes: a different
// slow ramp on each channel, well inside [-1, 1).
export const wavSample = (i, c) => (((i * (c + 3)) % 2000) - 1000) / 1250;

/**
 * A WAV file's bytes: `frames` frames of wavSample at `rate`, in integer PCM of `bits` or
 * float (`float`), in the extensible format when asked; an odd-sized LIST chunk stands
 * before the audio, as some writers put one there.
 */
export function wavFile({ rate, channels, bits, frames, float = false, extensible = false }) {
  const bytesPerSample = bits / 8;
  const blockAlign = channels * bytesPerSample;
  const fmtSize = extensible ? 40 : 16;
  const list = 13;
  const dataBytes = frames * blockAlign;
  const size = 12 + 8 + fmtSize + 8 + list + 1 + 8 + dataBytes;
  const bytes = new Uint8Array(size);
  const v = new DataView(bytes.buffer);
  const text = (at, s) => [...s].forEach((ch, i) => (bytes[at + i] = ch.charCodeAt(0)));
  text(0, "RIFF");
  v.setUint32(4, size - 8, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, fmtSize, true);
  const code = float ? 3 : 1;
  v.setUint16(20, extensible ? 0xfffe : code, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * blockAlign, true);
  v.setUint16(32, blockAlign, true);
  v.setUint16(34, bits, true);
  if (extensible) {
    v.setUint16(36, 22, true);
    v.setUint16(38, bits, true);
    v.setUint16(44, code, true);
  }
  let at = 20 + fmtSize;
  text(at, "LIST");
  v.setUint32(at + 4, list, true);
  at += 8 + list + 1;
  text(at, "data");
  v.setUint32(at + 4, dataBytes, true);
  at += 8;
  for (let i = 0; i < frames; i += 1) {
    for (let c = 0; c < channels; c += 1, at += bytesPerSample) {
      const x = wavSample(i, c);
      if (float && bits === 32) v.setFloat32(at, x, true);
      else if (float) v.setFloat64(at, x, true);
      else if (bits === 8) v.setUint8(at, Math.round(x * 128) + 128);
      else if (bits === 16) v.setInt16(at, Math.round(x * 32768), true);
      else if (bits === 24) {
        const n = Math.round(x * 8388608);
        v.setUint16(at, n & 0xffff, true);
        v.setInt8(at + 2, n >> 16);
      } else v.setInt32(at, Math.round(x * 2147483648), true);
    }
  }
  return bytes;
}
