// Cuts the recording into chunks of a fixed number of samples and turns each into a WebM
// file of its own. Each chunk gets a fresh encoder, so that every file starts clean and
// decodes by itself; the next chunk's encoder takes samples while the previous one flushes.

import { muxOpusWebm, opusPacketSamples, preSkipOf } from "./webm.js";

export const SAMPLE_RATE = 48000;

export class ChunkWriter {
  /**
   * chunkSamples: samples per channel in one chunk.
   * createEncoder(onPacket): an encoder for one chunk, see createWebCodecsEncoder.
   * onChunk({index, bytes, samples, durationMs}): called once per finished chunk, in order;
   * a promise it returns is waited for before the next chunk is handed over.
   * onError(error, index, lost): a chunk that could not be encoded or handed over; the chunks
   * after it go on. A chunk whose encoding failed (its encoder could not be made, threw, or
   * gave nothing) is lost: `lost` is { atSample, samples }, where it would have begun in the
   * audio handed over and how long it was, and its number goes to the chunks after it, so
   * that the chunks handed over are numbered without a hole.
   */
  constructor({ chunkSamples, channels = 2, createEncoder, onChunk, onError = () => {}, firstIndex = 0 }) {
    this.chunkSamples = chunkSamples;
    this.channels = channels;
    this.createEncoder = createEncoder;
    this.onChunk = onChunk;
    this.onError = onError;
    this.index = firstIndex;
    this.current = null;
    this.pending = new Set(); // chunks opened and not handed over (or lost) yet
    this.delivered = Promise.resolve();
    this.samplesWritten = 0;
    this.samplesHandedOver = 0;
  }

  open() {
    const chunk = { index: this.index, samples: 0, packets: [], encoder: null, failure: null };
    try {
      chunk.encoder = this.createEncoder((packet) => chunk.packets.push(packet));
    } catch (error) {
      chunk.failure = error;
    }
    this.index += 1;
    this.current = chunk;
    this.pending.add(chunk);
    return chunk;
  }

  // A chunk whose encoder failed takes its samples without encoding them: it is lost whole,
  // and the next chunk starts afresh with an encoder of its own.
  encode(chunk, planes, offset) {
    if (chunk.failure) return;
    try {
      chunk.encoder.encode(planes, offset);
    } catch (error) {
      chunk.failure = error;
    }
  }

  // Feeds equal-length planar channels (one Float32Array per channel).
  write(planes) {
    const total = planes[0].length;
    let at = 0;
    while (at < total) {
      const chunk = this.current || this.open();
      const n = Math.min(total - at, this.chunkSamples - chunk.samples);
      this.encode(
        chunk,
        planes.map((p) => p.subarray(at, at + n)),
        chunk.samples,
      );
      chunk.samples += n;
      this.samplesWritten += n;
      at += n;
      if (chunk.samples === this.chunkSamples) this.close(chunk);
    }
  }

  close(chunk) {
    this.current = null;
    // Settled at once, so that a failure waiting for the chunks before it is no unhandled one.
    const done = this.encoded(chunk).then(
      (finished) => () => this.handOver(chunk, finished),
      (error) => () => this.lose(chunk, error),
    );
    // Chunks are handed over strictly in order, each after the one before it was taken; a
    // failure is reported and does not hold up the chunks after it. A chunk's number is read
    // when it is handed over: a lost chunk before it may have given its own up.
    this.delivered = this.delivered
      .then(() => done)
      .then((settle) => settle())
      .catch((error) => this.onError(error, chunk.index));
    return this.delivered;
  }

  // The chunk's WebM file: { bytes, samples, durationMs }.
  async encoded(chunk) {
    try {
      if (chunk.failure) throw chunk.failure;
      // An encoder may keep back a partial last frame, and the decoder drops the look-ahead at
      // the start: silence up to the next frame boundary past samples + look-ahead makes sure
      // the packets cover every real sample. The excess is marked as padding in the file.
      const frame = chunk.packets.length ? opusPacketSamples(chunk.packets[0]) || 960 : 960;
      const needed = Math.ceil((chunk.samples + chunk.encoder.preSkip()) / frame) * frame - chunk.samples;
      if (needed > 0) this.encode(chunk, Array.from({ length: this.channels }, () => new Float32Array(needed)), chunk.samples);
      if (chunk.failure) throw chunk.failure;
      await chunk.encoder.flush();
      if (chunk.packets.length === 0) throw new Error("the encoder gave no audio");
      const coded = chunk.packets.reduce((n, p) => n + opusPacketSamples(p), 0);
      const preSkip = chunk.encoder.preSkip();
      return muxOpusWebm({
        packets: chunk.packets,
        channels: this.channels,
        preSkip,
        endPadding: Math.max(0, coded - preSkip - chunk.samples),
      });
    } finally {
      if (chunk.encoder) chunk.encoder.close();
    }
  }

  handOver(chunk, { bytes, samples, durationMs }) {
    this.pending.delete(chunk);
    this.samplesHandedOver += chunk.samples;
    return this.onChunk({ index: chunk.index, bytes, samples, durationMs });
  }

  // Every chunk before this one was handed over or lost by now, so its place in the audio
  // handed over is known; the chunks opened after it move down to fill its number.
  lose(chunk, error) {
    this.pending.delete(chunk);
    for (const later of this.pending) later.index -= 1;
    this.index -= 1;
    this.onError(error, chunk.index, { atSample: this.samplesHandedOver, samples: chunk.samples });
  }

  // Ends the last, partial chunk (if it holds anything) and waits until every chunk was
  // handed over (or reported to onError).
  async finish() {
    if (this.current && this.current.samples > 0) this.close(this.current);
    else if (this.current) {
      if (this.current.encoder) this.current.encoder.close();
      this.pending.delete(this.current);
      this.current = null;
      this.index -= 1;
    }
    await this.delivered;
  }
}

// The default Opus look-ahead at 48 kHz (2.5 ms + 4 ms), for an encoder that does not say.
const DEFAULT_PRE_SKIP = 312;

// An encoder for one chunk over WebCodecs' AudioEncoder.
export function createWebCodecsEncoder({ channels = 2, bitrate = 64000 } = {}) {
  return (onPacket) => {
    let preSkip = DEFAULT_PRE_SKIP;
    let failure = null;
    const encoder = new AudioEncoder({
      output(chunk, metadata) {
        const stated = preSkipOf(metadata && metadata.decoderConfig && metadata.decoderConfig.description);
        if (stated !== null) preSkip = stated;
        const packet = new Uint8Array(chunk.byteLength);
        chunk.copyTo(packet);
        onPacket(packet);
      },
      error(e) {
        failure = e;
      },
    });
    encoder.configure({ codec: "opus", sampleRate: SAMPLE_RATE, numberOfChannels: channels, bitrate });
    return {
      encode(planes, offsetSamples) {
        const frames = planes[0].length;
        const data = new Float32Array(frames * channels);
        planes.forEach((p, i) => data.set(p, i * frames));
        const audio = new AudioData({
          format: "f32-planar",
          sampleRate: SAMPLE_RATE,
          numberOfFrames: frames,
          numberOfChannels: channels,
          timestamp: Math.round((offsetSamples * 1e6) / SAMPLE_RATE),
          data,
        });
        encoder.encode(audio);
        audio.close();
      },
      async flush() {
        await encoder.flush();
        if (failure) throw failure;
      },
      preSkip: () => preSkip,
      close() {
        if (encoder.state !== "closed") encoder.close();
      },
    };
  };
}
