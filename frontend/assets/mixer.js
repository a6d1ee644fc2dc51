// Lines the captured streams up into the two channels of a recording: the microphone on the
// left (echo-cancelled when the canceller delivers, the raw microphone otherwise) and the
// system audio on the right.
//
// The streams arrive in packets of their own sizes and at their own moments, and either may
// stop (a lost device, a capture that failed to start). So the recording is paced by the
// clock, not by any one stream: the recorder asks for as many samples as time has passed
// (less a small latency), and a stream that is short is filled with silence, one that runs
// ahead is cut back to a bounded backlog.

class SampleQueue {
  constructor() {
    this.parts = [];
    this.length = 0;
  }
  push(samples) {
    if (samples.length === 0) return;
    this.parts.push(samples);
    this.length += samples.length;
  }
  // Copies up to count samples into out (from offset 0) and removes them; the rest of out is
  // left as it was (zeros). Returns how many were copied.
  take(out, count) {
    let copied = 0;
    while (copied < count && this.parts.length) {
      const head = this.parts[0];
      const n = Math.min(head.length, count - copied);
      if (out) out.set(head.subarray(0, n), copied);
      copied += n;
      if (n === head.length) this.parts.shift();
      else this.parts[0] = head.subarray(n);
    }
    this.length -= copied;
    return copied;
  }
  drop(count) {
    return this.take(null, count);
  }
}

export const SOURCES = ["mic", "clean", "system"];

export class StereoMixer {
  /**
   * maxBacklog: samples a stream may hold beyond what was asked of it; older ones are dropped.
   * cleanStall: samples of shortfall after which the left channel falls back from the
   * echo-cancelled stream to the raw microphone.
   */
  constructor({ maxBacklog = 48000, cleanStall = 24000 } = {}) {
    this.queues = { mic: new SampleQueue(), clean: new SampleQueue(), system: new SampleQueue() };
    this.maxBacklog = maxBacklog;
    this.cleanStall = cleanStall;
    this.left = "mic"; // which stream fills the left channel now
    this.cleanShort = 0;
    this.cleanEnabled = false;
    this.dropped = { mic: 0, clean: 0, system: 0 };
    this.filled = { left: 0, right: 0 };
  }

  // The canceller runs (or not): only then may its stream take the left channel.
  setCleanEnabled(enabled) {
    this.cleanEnabled = enabled;
    if (!enabled) {
      this.left = "mic";
      this.queues.clean.drop(this.queues.clean.length);
    }
  }

  push(source, samples) {
    const queue = this.queues[source];
    if (!queue) throw new RangeError(`unknown source ${source}`);
    queue.push(samples instanceof Float32Array ? samples : Float32Array.from(samples, (v) => (Number.isFinite(v) ? v : 0)));
  }

  // The next count samples of both channels.
  pull(count) {
    const left = new Float32Array(count);
    const right = new Float32Array(count);
    const { mic, clean, system } = this.queues;

    if (this.cleanEnabled && this.left === "mic" && clean.length >= count) {
      // The canceller's stream has caught up: it takes over, and the microphone backlog
      // that it replaces is dropped so that both stay in step.
      this.left = "clean";
      this.cleanShort = 0;
    }
    if (this.left === "clean") {
      const got = clean.take(left, count);
      mic.drop(Math.min(mic.length, count));
      if (got < count) {
        this.filled.left += count - got;
        this.cleanShort += count - got;
        if (this.cleanShort >= this.cleanStall) this.left = "mic";
      } else {
        this.cleanShort = 0;
      }
    } else {
      const got = mic.take(left, count);
      this.filled.left += count - got;
      if (this.cleanEnabled) clean.drop(Math.min(clean.length, Math.max(0, clean.length - count)));
    }
    const got = system.take(right, count);
    this.filled.right += count - got;

    for (const source of SOURCES) {
      const queue = this.queues[source];
      if (queue.length > this.maxBacklog) {
        const excess = queue.length - this.maxBacklog;
        queue.drop(excess);
        this.dropped[source] += excess;
      }
    }
    return { left, right };
  }
}

// Level of a packet for a meter: its peak, 0..1.
export function peakLevel(samples) {
  let peak = 0;
  for (let i = 0; i < samples.length; i += 1) {
    const v = Math.abs(samples[i]);
    if (v > peak) peak = v;
  }
  return Math.min(1, Number.isFinite(peak) ? peak : 0);
}
