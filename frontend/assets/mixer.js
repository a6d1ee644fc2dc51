// Lines the captured streams up into the two channels of a recording: the microphone on the
// left (echo-cancelled when the canceller runs) and the system audio on the right.
//
// The streams arrive in packets of their own sizes, at moments that jitter by tens of
// milliseconds (the page is busy, the host batches), and either may stop. So no stream is
// taken "as it comes": every sample gets a place on the recording's time line, and the
// recording takes what lies at each place.
//
// A packet comes with when its first sample was captured, on the one clock that dates every
// capture (the host's), and each stream is placed by those dates: sample k of a stretch sits
// k / 48000 s after the stretch's first. Both sides of a recording are thus as far apart as
// they were when captured, whichever of them the page hears first. The capture clock maps
// onto the recording's by one offset shared by all streams: the shortest time seen from the
// capture of a packet's last sample to its arrival (a packet cannot arrive before that).
// Jitter then never moves a sample: a packet that arrives late only waits less, and one
// that misses its place (later than the recorder's latency) leaves silence where it belonged
// instead of pushing everything after it back.
//
// A packet without a date (a host that cannot send one) is dated by its arrival: a capture
// delivers its samples without gaps, so the earliest arrival seen, less the samples delivered
// by then, dates the stream's first sample (plus the shortest delivery delay).
//
// The echo-cancelled stream is the microphone's own samples, processed, one for one, dated as
// the samples it was made of: it fills the left channel at their places. Where it has nothing
// (the canceller fell behind or stopped) the raw microphone at the same places fills in, so
// nothing shifts at the switch. Without dates it follows the microphone's count instead of
// its own arrivals: it comes a hop later than the captures, so it would land late.

const RATE = 48000;
const PER_MS = RATE / 1000;
// A stream dated by arrivals is dated afresh (a new segment), and the capture clock mapped
// anew, when all arrivals over a window say that the dates are wrong: they come later than
// their places allow by more than LATE_MS (a capture lost samples, the capture clock stood
// still) or earlier by more than EARLY_MS (a device clock far from the page's, a leap of the
// page's clock). Both are well beyond what a busy page delays a packet, so that jitter never
// re-dates a stream (each re-dating drops or skips a little audio).
const WINDOW_MS = 2000;
const LATE_MS = 200;
const EARLY_MS = 50;
// A dated stream whose packets' dates part from its sample count by more than this goes on
// from the new date (the capture lost samples, or the canceller dropped some).
const DATE_JUMP_MS = 5;
// Within that the count rules, but it follows a clock that drifts (a device clock against the
// one the dates are on: 150 ppm part them by 5 ms in half a minute). The dates' distance from
// the count is smoothed over about DRIFT_SMOOTHING_MS, so that their jitter moves nothing;
// once the smoothed distance reaches DRIFT_STEP_MS the stream is moved towards it one sample
// a packet (the first sample of a packet said twice, or left out), which no ear hears, until
// the two agree again.
const DRIFT_SMOOTHING_MS = 1000;
const DRIFT_STEP_MS = 0.5;

// What checks a date once it is fixed: the smallest estimate (an arrival less the date it
// implies) over a window of arrivals.
class ArrivalWindow {
  constructor() {
    this.from = null;
    this.min = Infinity;
  }
  // Answers the window's smallest estimate when a full window disagrees with `fixed` (see
  // LATE_MS and EARLY_MS), else null.
  check(arrivalMs, estimate, fixed) {
    if (this.from === null) this.from = arrivalMs;
    this.min = Math.min(this.min, estimate);
    if (arrivalMs - this.from < WINDOW_MS) return null;
    const min = this.min;
    this.from = null;
    this.min = Infinity;
    return min - fixed > LATE_MS || min - fixed < -EARLY_MS ? min : null;
  }
  rebase(ms) {
    this.min -= ms;
    if (this.from !== null) this.from -= ms;
  }
}

// How the capture clock maps onto the recording's: a sample captured at c ms sits at
// c + offsetMs. The offset is the smallest estimate seen until the recorder takes anything
// dated, then fixed, so that later estimates never move audio; it is mapped anew only when
// a whole window of arrivals disagrees with it.
class CaptureClock {
  constructor() {
    this.offsetMs = Infinity;
    this.fixed = false;
    this.window = new ArrivalWindow();
  }
  // A packet whose last sample was captured at capturedEndMs arrived at arrivalMs.
  observe(arrivalMs, capturedEndMs) {
    const estimate = arrivalMs - capturedEndMs;
    if (!this.fixed) {
      this.offsetMs = Math.min(this.offsetMs, estimate);
      return;
    }
    const min = this.window.check(arrivalMs, estimate, this.offsetMs);
    if (min !== null) this.offsetMs = min;
  }
  rebase(ms) {
    this.offsetMs -= ms;
    this.window.rebase(ms);
  }
}

// One stretch of a stream placed by one start, `startMs`: the recording time of its first
// sample. A dated segment has the capture time of its first sample (`capturedMs`) and the
// clock it maps by. Else it is dated by arrivals: its start is the smallest estimate seen
// (the first sample's time plus the shortest delivery delay). Either is fixed once the
// recorder has taken anything of the segment, so that later estimates never move audio.
// A segment that follows a leader (the echo-cancelled stream following the microphone's
// capture) has no date of its own: its n-th sample sits where the leader's (n + offset)-th
// does.
class Segment {
  constructor(leader = null, offset = 0) {
    this.ownStartMs = Infinity;
    this.clock = null;
    this.capturedMs = 0;
    this.leader = leader;
    this.offset = offset;
    this.received = 0;
    this.fixed = false;
    this.window = new ArrivalWindow();
    this.drift = new Drift();
  }
  get startMs() {
    if (this.leader) return this.leader.startMs + this.offset / PER_MS;
    if (this.clock) return this.capturedMs + this.clock.offsetMs;
    return this.ownStartMs;
  }
  get startSample() {
    return Math.round(this.startMs * PER_MS);
  }
  // Dates the segment, which has nothing yet, by its capture times.
  date(clock, capturedMs) {
    this.clock = clock;
    this.capturedMs = capturedMs;
    this.leader = null;
  }
}

// How far a dated segment's samples are moved from their count, in whole samples, following
// the smoothed distance of its dates from that count (see DRIFT_SMOOTHING_MS).
class Drift {
  constructor() {
    this.smoothedMs = 0;
    this.shift = 0; // samples the stream is placed later than its count says
    this.moving = false;
  }
  // The distance of a packet of `count` samples from the count; answers the step to take
  // (-1, 0 or 1 sample) at this packet.
  step(offMs, count) {
    this.smoothedMs += (offMs - this.smoothedMs) * Math.min(1, count / PER_MS / DRIFT_SMOOTHING_MS);
    const error = this.smoothedMs * PER_MS - this.shift;
    if (Math.abs(error) >= DRIFT_STEP_MS * PER_MS) this.moving = true;
    else if (Math.abs(error) < 1) this.moving = false;
    if (!this.moving || count < 2) return 0;
    const step = Math.sign(error);
    this.shift += step;
    return step;
  }
}

// The packets of one stream waiting for their places.
class Track {
  constructor() {
    this.chunks = []; // { segment, index: first sample's number in the segment, samples }
    this.segment = new Segment();
    this.queued = 0;
  }

  restart(leader = null, offset = 0) {
    this.segment = new Segment(leader, offset);
  }

  // A packet of the segment, placed `shift` samples later than its count says; a step of
  // one sample says its first sample twice (1) or leaves it out (-1), so that the packet
  // still begins where the one before it ended.
  add(samples, shift = 0, step = 0) {
    const segment = this.segment;
    const received = samples.length;
    if (step > 0) {
      const longer = new Float32Array(received + 1);
      longer[0] = samples[0];
      longer.set(samples, 1);
      samples = longer;
    } else if (step < 0) {
      samples = samples.subarray(1);
    }
    this.chunks.push({ segment, index: segment.received + shift - step, samples });
    this.queued += samples.length;
    segment.received += received;
  }

  // A packet whose first sample was captured at capturedMs on the clock.
  pushDated(samples, capturedMs, clock) {
    let segment = this.segment;
    if (!segment.clock && segment.received > 0) segment = this.segment = new Segment();
    let step = 0;
    if (!segment.clock) {
      segment.date(clock, capturedMs);
    } else {
      const off = capturedMs - (segment.capturedMs + segment.received / PER_MS);
      // Until anything is taken the latest date counts (a capture's dates get better over its
      // first seconds); then a jump dates the stream afresh, and a drift moves it gently.
      if (!segment.fixed) segment.capturedMs += off;
      else if (Math.abs(off - segment.drift.shift / PER_MS) > DATE_JUMP_MS) {
        segment = this.segment = new Segment();
        segment.date(clock, capturedMs);
      } else {
        step = segment.drift.step(off, samples.length);
      }
    }
    this.add(samples, segment.drift.shift, step);
  }

  // A packet without a date, dated by when it arrived.
  push(samples, arrivalMs) {
    if (this.segment.clock) this.segment = new Segment();
    const segment = this.segment;
    this.add(samples);
    if (segment.leader) return;
    const estimate = arrivalMs - (segment.received * 1000) / RATE;
    if (!segment.fixed) {
      segment.ownStartMs = Math.min(segment.ownStartMs, estimate);
      return;
    }
    if (segment.window.check(arrivalMs, estimate, segment.ownStartMs) !== null) this.segment = new Segment();
  }

  // The samples placed in [from, from + count): values, and which places had one. Samples
  // placed before `from` are dropped (they came too late), as are chunks wholly in the past.
  read(from, count, out, covered) {
    let late = 0;
    const end = from + count;
    while (this.chunks.length) {
      const chunk = this.chunks[0];
      if (chunk.segment.startMs === Infinity) break; // cannot be dated yet
      const at = chunk.segment.startSample + chunk.index;
      const stop = at + chunk.samples.length;
      if (at >= end) break;
      chunk.segment.fixed = true;
      if (chunk.segment.clock) chunk.segment.clock.fixed = true;
      const a = Math.max(at, from);
      const b = Math.min(stop, end);
      if (!chunk.started) late += Math.max(0, Math.min(from, stop) - at);
      chunk.started = true;
      if (b > a) {
        out.set(chunk.samples.subarray(a - at, b - at), a - from);
        covered.fill(1, a - from, b - from);
      }
      if (stop > end) break;
      this.chunks.shift();
      this.queued -= chunk.samples.length;
    }
    return late;
  }

  // The recording's clock starts `ms` later: every date by arrival moves back by that much
  // (the capture clock's mapping moves with the mixer's), and what now lies wholly before the
  // start goes (it was captured before the recording began).
  rebase(ms) {
    const segments = new Set([this.segment, ...this.chunks.map((c) => c.segment)]);
    for (const segment of segments) {
      segment.ownStartMs -= ms;
      segment.window.rebase(ms);
    }
    while (this.chunks.length) {
      const chunk = this.chunks[0];
      if (chunk.segment.startMs === Infinity) break;
      if (chunk.segment.startSample + chunk.index + chunk.samples.length > 0) break;
      this.chunks.shift();
      this.queued -= chunk.samples.length;
    }
  }

  // The recording sample just after the newest one received, or -Infinity while the stream
  // cannot be placed.
  end() {
    const segment = this.segment;
    if (segment.received === 0 || segment.startMs === Infinity) return -Infinity;
    return segment.startSample + segment.received;
  }

  // Where the oldest sample waiting lies, or Infinity when none waits that can be placed.
  next() {
    const chunk = this.chunks[0];
    if (!chunk || chunk.segment.startMs === Infinity) return Infinity;
    return chunk.segment.startSample + chunk.index;
  }

  // Keeps at most `limit` samples waiting; answers how many of the oldest went.
  trim(limit) {
    let dropped = 0;
    while (this.queued > limit && this.chunks.length) {
      const chunk = this.chunks.shift();
      this.queued -= chunk.samples.length;
      dropped += chunk.samples.length;
    }
    return dropped;
  }
}

export const SOURCES = ["mic", "clean", "system"];

export class StereoMixer {
  /** maxBacklog: samples a stream may hold waiting; beyond it the oldest are dropped. A page
   * that stalled (a loaded machine, its process stopped) gets what was captured meanwhile in a
   * burst and takes it over the next ticks: the backlog must hold such a stretch whole. */
  constructor({ maxBacklog = 90 * RATE } = {}) {
    this.tracks = { mic: new Track(), clean: new Track(), system: new Track() };
    this.clock = new CaptureClock();
    this.maxBacklog = maxBacklog;
    this.cleanEnabled = false;
    this.cursor = 0; // the recording's next sample
    this.dropped = { mic: 0, clean: 0, system: 0 }; // came too late, or too far ahead
    this.filled = { left: 0, right: 0 }; // places left silent
    this.rawLeft = 0; // left places the raw microphone filled while the canceller ran
  }

  // The canceller runs (or not): only then does its stream fill the left channel.
  setCleanEnabled(enabled) {
    this.cleanEnabled = enabled;
  }

  // A new capture of a source (another microphone, a reconnect): its samples are dated anew.
  // The echo-cancelled stream restarts with the microphone's capture and is placed by it:
  // its n-th sample from now on is the one made of the capture's n-th.
  restart(source) {
    this.track(source).restart(source === "clean" ? this.tracks.mic.segment : null);
  }

  // The recording's clock starts `ms` later than the one the packets were dated by so far.
  rebase(ms) {
    this.clock.rebase(ms);
    for (const source of SOURCES) this.tracks[source].rebase(ms);
  }

  // The next sample taken is the recording's `sample`-th: a recording that goes on after its
  // page died continues its count instead of starting again at 0.
  continueAt(sample) {
    this.cursor = sample;
  }

  track(source) {
    const track = this.tracks[source];
    if (!track) throw new RangeError(`unknown source ${source}`);
    return track;
  }

  // arrivalMs: when the packet arrived, on the recording's clock; capturedMs: when its first
  // sample was captured, on the capture clock (undefined when the host did not say).
  push(source, samples, arrivalMs, capturedMs) {
    const track = this.track(source);
    const before = track.segment;
    if (!(samples instanceof Float32Array)) samples = Float32Array.from(samples, (v) => (Number.isFinite(v) ? v : 0));
    if (samples.length === 0) return;
    if (Number.isFinite(capturedMs)) {
      this.clock.observe(arrivalMs, capturedMs + samples.length / PER_MS);
      track.pushDated(samples, capturedMs, this.clock);
    } else {
      track.push(samples, arrivalMs);
    }
    if (source === "mic" && track.segment !== before) this.follow(before);
  }

  // The microphone was dated afresh after `old` (its capture lost samples): the
  // echo-cancelled stream that followed `old` goes on following the new date from the same
  // sample on. Its next sample is the one made of old's sample (received + offset), and the
  // new segment begins after old's last.
  follow(old) {
    const clean = this.tracks.clean;
    const segment = clean.segment;
    if (segment.leader !== old) return;
    clean.restart(this.tracks.mic.segment, segment.received + segment.offset - old.received);
  }

  // Where the newest audio received lies (a recording sample): the microphone's or the
  // system audio's, whichever reaches further; -Infinity before either can be placed.
  deliveredUntil() {
    return Math.max(this.tracks.mic.end(), this.tracks.system.end());
  }

  // Where the oldest audio waiting lies, of any stream; Infinity when none waits.
  nextWaiting() {
    return Math.min(...SOURCES.map((source) => this.tracks[source].next()));
  }

  // The next count samples of both channels.
  pull(count) {
    const from = this.cursor;
    this.cursor += count;
    const read = (source) => {
      const samples = new Float32Array(count);
      const covered = new Uint8Array(count);
      this.dropped[source] += this.tracks[source].read(from, count, samples, covered);
      return { samples, covered };
    };
    const mic = read("mic");
    const clean = read("clean");
    const system = read("system");

    let left = mic;
    if (this.cleanEnabled) {
      left = clean;
      for (let i = 0; i < count; i += 1) {
        if (clean.covered[i] || !mic.covered[i]) continue;
        left.samples[i] = mic.samples[i];
        left.covered[i] = 1;
        this.rawLeft += 1;
      }
    }
    this.filled.left += count - sum(left.covered);
    this.filled.right += count - sum(system.covered);

    for (const source of SOURCES) this.dropped[source] += this.tracks[source].trim(this.maxBacklog);
    return { left: left.samples, right: system.samples };
  }
}

function sum(flags) {
  let n = 0;
  for (let i = 0; i < flags.length; i += 1) n += flags[i];
  return n;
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
