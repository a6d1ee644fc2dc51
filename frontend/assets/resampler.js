// Converts audio to another sample rate a piece at a time, for files taken in stretches: each
// output sample is a windowed-sinc interpolation of the input around its time, with the
// filter's cut-off below the lower of the two Nyquist rates, so that nothing folds back when
// the rate goes down. The input's stretches join without a seam, and the output is exactly
// round(input frames × to / from) samples long whatever the pieces were.

// Taps on each side of the output's time, at the higher of the two rates.
const HALF_TAPS = 16;
// Fractional positions between two input samples that the filter is tabulated for.
const PHASES = 256;

// One filter per phase: weights for input samples i0 - halfWidth + 1 ... i0 + halfWidth
// around an output at i0 + phase / PHASES, each summing to 1 so that a constant stays exact.
function filterTable(cutoff, halfWidth) {
  const rows = [];
  for (let p = 0; p < PHASES; p += 1) {
    const row = new Float32Array(2 * halfWidth);
    let sum = 0;
    for (let j = 0; j < row.length; j += 1) {
      const d = j - halfWidth + 1 - p / PHASES;
      const x = Math.PI * cutoff * d;
      const sinc = x === 0 ? 1 : Math.sin(x) / x;
      const window = 0.42 + 0.5 * Math.cos((Math.PI * d) / halfWidth) + 0.08 * Math.cos((2 * Math.PI * d) / halfWidth);
      row[j] = sinc * Math.max(0, window);
      sum += row[j];
    }
    for (let j = 0; j < row.length; j += 1) row[j] /= sum;
    rows.push(row);
  }
  return rows;
}

export class Resampler {
  /** totalFrames: how many input frames the whole stream has (it sets the output's length). */
  constructor({ from, to, totalFrames }) {
    this.from = from;
    this.to = to;
    this.total = Math.round((totalFrames * to) / from);
    const cutoff = Math.min(1, to / from) * 0.97;
    this.halfWidth = Math.ceil(HALF_TAPS / Math.min(1, to / from));
    this.table = filterTable(cutoff, this.halfWidth);
    this.next = 0; // the next output sample
    // The input kept for taps still to come; absolute input index heldStart is held[c][0].
    // It starts with silence before the stream, where the first outputs' early taps fall.
    this.heldStart = -this.halfWidth;
    this.held = null;
  }

  /** Takes the next stretch of input ([left, right], the same array twice for mono) and
   * answers the output that it completes. */
  push(planes) {
    this.held = this.held
      ? this.held.map((kept, c) => concat(kept, planes[c]))
      : planes.map((plane) => concat(new Float32Array(this.halfWidth), plane));
    if (planes[1] === planes[0]) this.held[1] = this.held[0];
    return this.produce(this.heldStart + this.held[0].length - 1);
  }

  /** The rest of the output, with silence after the stream's end under the last taps. */
  finish() {
    if (!this.held) this.held = [new Float32Array(this.halfWidth), null];
    const lastNeeded = this.positionOf(this.total)[0] + this.halfWidth;
    const missing = Math.max(0, lastNeeded + 1 - (this.heldStart + this.held[0].length));
    const mono = this.held[1] === this.held[0] || this.held[1] === null;
    this.held[0] = concat(this.held[0], new Float32Array(missing));
    this.held[1] = mono ? this.held[0] : concat(this.held[1], new Float32Array(missing));
    return this.produce(Infinity);
  }

  // Output n falls at input index i0 plus phase / PHASES.
  positionOf(n) {
    const numerator = n * this.from;
    let i0 = Math.floor(numerator / this.to);
    let phase = Math.round(((numerator - i0 * this.to) * PHASES) / this.to);
    if (phase === PHASES) {
      i0 += 1;
      phase = 0;
    }
    return [i0, phase];
  }

  // Every output whose taps end at or before input index `available`.
  produce(available) {
    const mono = this.held[1] === this.held[0];
    const channels = mono ? [this.held[0]] : this.held;
    const { from, to, table, heldStart } = this;
    const h = this.halfWidth;
    const taps = 2 * h;
    const limit = available === Infinity ? this.total : Math.min(this.total, Math.floor(((available - h) * to) / from) + 1);
    const capacity = Math.max(0, limit - this.next);
    const out = channels.map(() => new Float32Array(capacity));
    // The input position steps by from / to: its whole part i0 and the remainder over `to`.
    let i0 = Math.floor((this.next * from) / to);
    let rem = this.next * from - i0 * to;
    let k = 0;
    for (; k < capacity; k += 1) {
      let base = i0;
      let phase = Math.round((rem * PHASES) / to);
      if (phase === PHASES) {
        base += 1;
        phase = 0;
      }
      if (base + h > available) break;
      const row = table[phase];
      const first = base - h + 1 - heldStart;
      for (let c = 0; c < channels.length; c += 1) {
        const input = channels[c];
        let sum = 0;
        for (let j = 0; j < taps; j += 1) sum += input[first + j] * row[j];
        out[c][k] = sum;
      }
      rem += from;
      if (rem >= to) {
        const whole = Math.floor(rem / to);
        i0 += whole;
        rem -= whole * to;
      }
    }
    this.next += k;
    // Keep only what the next output's taps still reach.
    const end = heldStart + this.held[0].length;
    const keepFrom = Math.min(this.positionOf(this.next)[0] - h + 1, end) - heldStart;
    if (keepFrom > 0) {
      this.held = this.held.map((kept) => kept.slice(keepFrom));
      if (mono) this.held[1] = this.held[0];
      this.heldStart += keepFrom;
    }
    const done = out.map((plane) => plane.subarray(0, k));
    return mono ? [done[0], done[0]] : done;
  }
}

function concat(a, b) {
  if (!a.length) return b.slice();
  const joined = new Float32Array(a.length + b.length);
  joined.set(a);
  joined.set(b, a.length);
  return joined;
}
