// One recording at a time: starts the captures and the echo canceller, lines their streams
// up into two channels, cuts them into WebM chunks, stores every chunk and the session's
// manifest, and stops it all again. It knows nothing of the page: main.js shows what it
// reports through onChange.

import { ChunkWriter, SAMPLE_RATE } from "./chunker.js";
import { StereoMixer, peakLevel } from "./mixer.js";
import { makeManifest, makeSessionId } from "./sessions.js";
import { errorText } from "./upload.js";

export const DEFAULT_CHUNK_SECONDS = 10;
const TICK_MS = 100;
const STATS_EVERY_MS = 1000;
const LEVEL_DECAY = 0.7; // per tick: a meter falls back within half a second

const DEVICE_LOST = "config_change:1";
const MAX_CATCH_UP_SAMPLES = 2 * SAMPLE_RATE; // at most this much at once, see pullUntil

export class Recorder {
  constructor({
    invoke,
    makeChannel,
    createEncoder,
    onChange = () => {},
    now = () => performance.now(),
    wallClock = () => Date.now(),
    timers = { setInterval: (f, ms) => setInterval(f, ms), clearInterval: (id) => clearInterval(id) },
    chunkSeconds = DEFAULT_CHUNK_SECONDS,
    // How far the recording runs behind the clock: the streams' dates settle over the first
    // second (see mixer.js), and a packet the page is slow to receive still finds its place.
    latencyMs = 1000,
  }) {
    Object.assign(this, { invoke, makeChannel, createEncoder, onChange, now, wallClock, timers, chunkSeconds, latencyMs });
    this.state = "idle";
    this.reset();
  }

  reset() {
    this.session = null; // { sessionId, title, startedAt }
    this.generations = { mic: null, system: null, aec: null };
    this.levels = { mic: 0, system: 0 };
    this.aecStats = null;
    this.notices = []; // { key, kind: "error" | "warning" | "info", text }
    this.saved = { chunks: 0, bytes: 0, durationMs: 0 };
    this.unsaved = []; // chunks whose write failed, kept to try again
    this.produced = 0;
    this.elapsedAtStop = null;
    this.gaps = []; // { afterIndex, resumedAt, missingMs }: where a resumed recording was cut
  }

  elapsedMs() {
    if (!this.session) return 0;
    if (this.elapsedAtStop !== null) return this.elapsedAtStop;
    return Math.max(0, this.now() - this.t0);
  }

  notice(key, kind, text) {
    this.notices = this.notices.filter((n) => n.key !== key);
    if (text) this.notices.push({ key, kind, text });
    this.changed();
  }

  changed() {
    this.onChange(this);
  }

  // Starts a recording. Resolves once it runs; rejects with the error text when the
  // microphone cannot be captured (the one stream a recording cannot do without), after
  // undoing whatever had started.
  //
  // resumeFrom goes on with a recording that was cut off (the page before this one died):
  // { sessionId, title, startedAt, nextIndex, savedChunks, savedDurationMs, gaps }. Its parts
  // continue at nextIndex, its clock at the time since it started, and the stretch that was
  // lost is noted in the manifest as a gap.
  async start({ title, deviceUid, resumeFrom } = {}) {
    if (this.state !== "idle") throw "A recording is already running";
    this.reset();
    this.state = "starting";
    // Channels of an earlier recording may still deliver (a stopped canceller drains its
    // queue): only this recording's channels reach its mixer.
    const run = (this.run = {});
    this.own = (handler) => (message) => {
      if (this.run === run) handler(message);
    };
    const startedAt = resumeFrom ? resumeFrom.startedAt : this.wallClock();
    const sessionId = resumeFrom ? resumeFrom.sessionId : makeSessionId(new Date(startedAt));
    this.session = { sessionId, title: title || (resumeFrom && resumeFrom.title) || defaultTitle(new Date(startedAt)), startedAt };
    if (resumeFrom) {
      this.saved = { chunks: resumeFrom.savedChunks, bytes: 0, durationMs: resumeFrom.savedDurationMs };
      this.gaps = [...(resumeFrom.gaps || [])];
    }
    this.t0 = this.now();
    this.mixer = new StereoMixer();
    this.io = Promise.resolve();
    this.writer = new ChunkWriter({
      firstIndex: resumeFrom ? resumeFrom.nextIndex : 0,
      chunkSamples: this.chunkSeconds * SAMPLE_RATE,
      createEncoder: this.createEncoder,
      onChunk: (chunk) => this.store(chunk),
      onError: (error, index) => this.notice(`chunk-${index}`, "error", `Part ${index + 1} could not be encoded: ${errorText(error)}`),
    });
    this.changed();

    // The canceller first, so that it sees the first packets of both captures.
    try {
      const clean = this.makeChannel(this.own((samples) => this.take("clean", samples)));
      this.generations.aec = await this.invoke("start_echo_cancel", { cleanChannel: clean });
      this.mixer.setCleanEnabled(true);
    } catch (error) {
      this.notice("aec", "warning", `Echo cancellation is off, the raw microphone is recorded: ${errorText(error)}`);
    }
    try {
      await this.startMic(deviceUid);
    } catch (error) {
      await this.stopNative();
      this.state = "idle";
      this.session = null;
      this.notices = []; // the start's own failure says it all
      this.changed();
      throw `The microphone could not be started: ${errorText(error)}`;
    }
    try {
      const channel = this.makeChannel(this.own((samples) => this.take("system", samples)));
      this.generations.system = await this.invoke("start_system_audio", { channel });
    } catch (error) {
      this.notice("system", "warning", `System audio is not recorded: ${errorText(error)}`);
    }

    // The clock starts now that the microphone runs; what came before is not recording.
    this.t0 = this.now();
    if (resumeFrom) {
      // The clock goes on from the recording's start; the time nobody recorded is a gap, not
      // silence in the parts.
      const elapsed = Math.max(0, this.wallClock() - startedAt);
      this.t0 -= elapsed;
      this.produced = Math.floor((elapsed * SAMPLE_RATE) / 1000);
      const missingMs = Math.max(0, Math.round(elapsed - resumeFrom.savedDurationMs - this.gapMs()));
      this.gaps.push({ afterIndex: resumeFrom.nextIndex - 1, resumedAt: new Date(this.wallClock()).toISOString(), missingMs });
    }
    this.mixer = Object.assign(new StereoMixer(), { cleanEnabled: this.mixer.cleanEnabled });
    this.state = "recording";
    this.queueManifest("recording");
    this.ticker = this.timers.setInterval(() => this.tick(), TICK_MS);
    this.lastStats = -Infinity;
    this.changed();
  }

  // The time lost in the gaps so far.
  gapMs() {
    return this.gaps.reduce((sum, gap) => sum + (Number(gap.missingMs) || 0), 0);
  }

  async startMic(deviceUid) {
    // Each capture counts its samples from its own start: the first packet of a new one
    // dates the microphone (and the canceller's output from it) afresh; an earlier
    // capture's stragglers count for nothing.
    const capture = (this.micCapture = {});
    let first = true;
    const channel = this.makeChannel(
      this.own((samples) => {
        if (this.micCapture !== capture) return;
        if (first && this.mixer) {
          this.mixer.restart("mic");
          this.mixer.restart("clean");
        }
        first = false;
        this.take("mic", samples);
      }),
    );
    const eventChannel = this.makeChannel(this.own((text) => this.micEvent(text)));
    const args = { channel, eventChannel };
    if (deviceUid) args.deviceUid = deviceUid;
    this.generations.mic = await this.invoke("start_mic_capture", args);
    this.notice("mic", null, null);
  }

  // A new microphone after the old one was lost (or another was chosen) while recording.
  async reconnectMic(deviceUid) {
    if (this.state !== "recording") return;
    try {
      await this.startMic(deviceUid);
    } catch (error) {
      this.notice("mic", "error", `The microphone could not be started: ${errorText(error)}`);
    }
  }

  // A packet of a stream, dated by when it arrived (see mixer.js).
  take(source, samples) {
    if (this.state !== "recording" && this.state !== "starting") return;
    if (!Array.isArray(samples) && !(samples instanceof Float32Array)) return;
    this.mixer.push(source, samples, this.now() - this.t0);
    if (source in this.levels) this.levels[source] = Math.max(this.levels[source], peakLevel(samples));
  }

  micEvent(text) {
    if (text === DEVICE_LOST) {
      this.notice(
        "mic",
        "error",
        "The microphone was disconnected or stopped working. The recording goes on without it; reconnect a microphone to continue.",
      );
    } else {
      // Any other notice of the capture: its code in words, for whoever reads a report.
      const code = /^config_change:(-?\d+)$/.exec(String(text));
      this.notice("mic-event", "info", code ? `The microphone reported a change (code ${code[1]}).` : `Microphone: ${String(text)}`);
    }
  }

  tick() {
    if (this.state !== "recording") return;
    this.pullUntil(this.elapsedMs() - this.latencyMs);
    for (const source of ["mic", "system"]) this.levels[source] *= LEVEL_DECAY;
    const elapsed = this.elapsedMs();
    if (this.generations.aec !== null && elapsed - this.lastStats >= STATS_EVERY_MS) {
      this.lastStats = elapsed;
      this.pollStats();
    }
    this.changed();
  }

  pullUntil(ms) {
    let due = Math.floor((ms * SAMPLE_RATE) / 1000) - this.produced;
    if (due <= 0) return;
    if (due > MAX_CATCH_UP_SAMPLES) {
      // The clock leapt (the machine slept, the page was frozen): no stream has that much
      // to give, so the leap is not recorded as silence; the recording's clock moves on.
      this.t0 += ((due - MAX_CATCH_UP_SAMPLES) * 1000) / SAMPLE_RATE;
      due = MAX_CATCH_UP_SAMPLES;
    }
    const { left, right } = this.mixer.pull(due);
    this.produced += due;
    try {
      this.writer.write([left, right]);
    } catch (error) {
      this.notice("encoder", "error", `The audio could not be encoded: ${errorText(error)}`);
    }
  }

  async pollStats() {
    try {
      this.aecStats = await this.invoke("echo_cancel_stats", {});
      this.notice("aec-stats", null, null);
    } catch (error) {
      this.notice("aec-stats", "warning", `Echo cancellation figures are not available: ${errorText(error)}`);
    }
  }

  // Stops the recording and waits until every chunk and the final manifest were stored
  // (or their failures reported).
  async stop() {
    if (this.state !== "recording") return;
    this.elapsedAtStop = this.elapsedMs();
    this.state = "stopping";
    this.timers.clearInterval(this.ticker);
    this.changed();
    await this.stopNative();
    // The samples that were still inside the latency window belong to the recording.
    this.pullUntil(this.elapsedAtStop);
    await this.writer.finish();
    await this.retryUnsaved();
    this.queueManifest("complete");
    await this.io;
    this.state = "idle";
    this.levels = { mic: 0, system: 0 };
    this.changed();
  }

  async stopNative() {
    const stops = [
      ["mic", "stop_mic_capture"],
      ["system", "stop_system_audio"],
      ["aec", "stop_echo_cancel"],
    ];
    for (const [key, command] of stops) {
      const generation = this.generations[key];
      if (generation === null) continue;
      this.generations[key] = null;
      try {
        await this.invoke(command, { generation });
      } catch (error) {
        this.notice(`stop-${key}`, "warning", `${command}: ${errorText(error)}`);
      }
    }
  }

  // Stores one finished chunk, then the manifest with the length so far, so that a
  // recording cut short by a crash still lists with its length.
  store(chunk) {
    this.enqueue(() => this.writeChunk(chunk));
    this.queueManifest("recording");
    return this.io;
  }

  async writeChunk(chunk) {
    const { sessionId } = this.session;
    try {
      await this.invoke("session_chunk_write", { sessionId, index: chunk.index, bytes: Array.from(chunk.bytes) });
      this.unsaved = this.unsaved.filter((c) => c.index !== chunk.index);
      this.saved.chunks += 1;
      this.saved.bytes += chunk.bytes.length;
      this.saved.durationMs += chunk.durationMs;
      this.notice(`chunk-${chunk.index}`, null, null);
      return true;
    } catch (error) {
      if (!this.unsaved.some((c) => c.index === chunk.index)) this.unsaved.push(chunk);
      this.notice(`chunk-${chunk.index}`, "error", `Part ${chunk.index + 1} could not be saved: ${errorText(error)}`);
      return false;
    }
  }

  // Tries the chunks whose write failed once more; those that fail again stay listed.
  retryUnsaved() {
    for (const chunk of [...this.unsaved]) this.enqueue(() => this.writeChunk(chunk));
    if (this.state === "idle" && this.session) this.queueManifest("complete");
    return this.io;
  }

  queueManifest(state) {
    const { sessionId, title, startedAt } = this.session;
    this.enqueue(async () => {
      const json = makeManifest({
        title,
        startedAt,
        chunkSeconds: this.chunkSeconds,
        state,
        durationMs: state === "complete" ? (this.produced * 1000) / SAMPLE_RATE - this.gapMs() : this.saved.durationMs,
        chunkCount: this.saved.chunks,
        endedAt: state === "complete" ? startedAt + this.elapsedAtStop : undefined,
        gaps: this.gaps,
      });
      try {
        await this.invoke("session_write_manifest", { sessionId, json });
        this.notice("manifest", null, null);
      } catch (error) {
        this.notice("manifest", "error", `The session's details could not be saved: ${errorText(error)}`);
      }
    });
  }

  // Store writes run one after another: two writes of one file must never overlap.
  enqueue(job) {
    this.io = this.io.then(job, job);
  }
}

export function defaultTitle(date) {
  return `Meeting on ${date.toLocaleDateString(undefined, { day: "numeric", month: "short" })}, ${date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}`;
}
