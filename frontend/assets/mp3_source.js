// An MP3 file's sound a stretch at a time, so that a file of any length imports in bounded
// memory: a first pass walks the frame headers for where each frame starts, then the frames
// go one by one, a stretch of them at a time, through one audio decoder (WebCodecs), which
// keeps the bit reservoir from one frame to the next. A Xing/Info frame holds no sound and is
// left out.

import { afterId3, mp3Frame } from "./audio_length.js";

// Frames read and handed to the decoder together (about a minute at 44.1 kHz).
export const STRETCH_FRAMES = 2048;
// The file is walked in reads of this size.
const WALK_BYTES = 1 << 20;

// Whether `at` starts a frame of the stream's kind (its sample rate and layer).
function sameStream(frame, first) {
  return frame && frame.rate === first.rate && frame.samples === first.samples;
}

/**
 * Walks the frames of an MP3 file: {rate, channels, samples (a frame's), starts}, where
 * starts is a Float64Array of each frame's offset followed by the end of the last one; or
 * null when the file's first bytes are no MP3 frames. Bytes between frames that no frame
 * header starts (a tag at the end, damage) end the walk.
 */
export async function walkMp3(head, size, readRange) {
  const start = afterId3(head);
  const first = mp3Frame(head, start);
  if (!first || !sameStream(mp3Frame(head, start + first.bytes), first)) return null;
  let starts = new Float64Array(4096);
  let count = 0;
  let at = start;
  let buffer = new Uint8Array(0);
  let bufferAt = 0;
  while (at + 4 <= size) {
    if (at + 4 > bufferAt + buffer.length) {
      bufferAt = at;
      buffer = new Uint8Array(await readRange(at, Math.min(WALK_BYTES, size - at)));
      if (buffer.length < 4) break;
    }
    const frame = mp3Frame(buffer, at - bufferAt);
    if (!sameStream(frame, first) || at + frame.bytes > size) break;
    if (count + 1 >= starts.length) starts = grow(starts);
    starts[count] = at;
    count += 1;
    at += frame.bytes;
  }
  starts[count] = at;
  starts = starts.subarray(0, count + 1);
  // A first frame with a Xing/Info or VBRI header carries no sound.
  const tag = start + 4 + first.sideInfo;
  const name = String.fromCharCode(...head.subarray(tag, tag + 4));
  const vbri = String.fromCharCode(...head.subarray(start + 36, start + 40));
  if (["Xing", "Info"].includes(name) || vbri === "VBRI") starts = starts.subarray(1);
  return { rate: first.rate, channels: first.mono ? 1 : 2, samples: first.samples, starts };
}

function grow(array) {
  const larger = new Float64Array(array.length * 2);
  larger.set(array);
  return larger;
}

/**
 * The sound of the walked file, at its own rate: yields [left, right] (the same array twice
 * for a mono file) as the decoder gives it, a stretch of frames at a time.
 * createDecoder({onOutput(planes), onError(error)}) makes the decoder: {decode(bytes,
 * timestampUs), queueSize(), flush(), close()}; waitLimitMs bounds how long it may take to
 * take a stretch.
 */
export async function* mp3Decoded({ rate, samples, starts }, readRange, createDecoder, waitLimitMs = 60_000) {
  let decoded = [];
  let failure = null;
  const decoder = createDecoder({
    onOutput: (planes) => decoded.push(planes),
    onError: (error) => {
      failure = failure || error;
    },
  });
  const taken = () => {
    if (failure) throw failure;
    const planes = joined(decoded);
    decoded = [];
    return planes;
  };
  try {
    const frames = starts.length - 1;
    for (let first = 0; first < frames; first += STRETCH_FRAMES) {
      const end = Math.min(frames, first + STRETCH_FRAMES);
      const bytes = new Uint8Array(await readRange(starts[first], starts[end] - starts[first]));
      for (let i = first; i < end; i += 1) {
        const at = starts[i] - starts[first];
        const length = starts[i + 1] - starts[i];
        if (at + length > bytes.length) throw new Error("the file ended before its audio did");
        decoder.decode(bytes.subarray(at, at + length), Math.round((i * samples * 1e6) / rate));
      }
      await drained(decoder, () => failure, waitLimitMs);
      const planes = taken();
      if (planes) yield planes;
    }
    await decoder.flush();
    const planes = taken();
    if (planes) yield planes;
  } finally {
    decoder.close();
  }
}

// Settles once the decoder has taken every frame handed to it (or failed).
async function drained(decoder, failed, limitMs) {
  const until = Date.now() + limitMs;
  while (decoder.queueSize() > 0 && !failed()) {
    if (Date.now() > until) throw new Error(`the decoder gave no answer within ${Math.round(limitMs / 1000)} s`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// The decoder's outputs as one stretch, or null when there were none.
function joined(outputs) {
  if (outputs.length === 0) return null;
  if (outputs.length === 1) return outputs[0];
  const length = outputs.reduce((n, planes) => n + planes[0].length, 0);
  const mono = outputs.every((planes) => planes[1] === planes[0]);
  const planes = (mono ? [0] : [0, 1]).map((channel) => {
    const plane = new Float32Array(length);
    let at = 0;
    for (const output of outputs) {
      plane.set(output[channel], at);
      at += output[channel].length;
    }
    return plane;
  });
  return [planes[0], planes[1] || planes[0]];
}

/** The page's WebCodecs decoder for MP3 frames, as mp3Decoded takes it; null when the page has
 * none. */
export async function webCodecsMp3Decoder({ rate, channels }) {
  if (typeof AudioDecoder !== "function") return null;
  const config = { codec: "mp3", sampleRate: rate, numberOfChannels: channels };
  try {
    if (!(await AudioDecoder.isConfigSupported(config)).supported) return null;
  } catch {
    return null;
  }
  return ({ onOutput, onError }) => {
    const decoder = new AudioDecoder({
      output: (data) => {
        try {
          onOutput(planesOf(data));
        } finally {
          data.close();
        }
      },
      error: onError,
    });
    decoder.configure(config);
    return {
      decode: (bytes, timestamp) => decoder.decode(new EncodedAudioChunk({ type: "key", timestamp, data: bytes })),
      queueSize: () => decoder.decodeQueueSize,
      flush: () => decoder.flush(),
      close: () => decoder.state !== "closed" && decoder.close(),
    };
  };
}

// The first two channels of decoded audio as float planes. The decoder gives interleaved
// samples; they are copied out converted (copying them as they are into a buffer of their
// size has been seen to corrupt the web process's memory in WebKitGTK).
function planesOf(data) {
  const planes = [];
  for (let c = 0; c < Math.min(2, data.numberOfChannels); c += 1) {
    planes.push(new Float32Array(data.numberOfFrames));
    data.copyTo(planes[c], { planeIndex: c, format: "f32-planar" });
  }
  return [planes[0], planes[1] || planes[0]];
}
