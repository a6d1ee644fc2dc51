// One recording at a time: starts the captures and the echo canceller, lines their streams
// up into two channels, cuts them into WebM chunks, stores every chunk and the session's
// manifest, and stops it all again. It knows nothing of the page: main.js shows what it
// reports through onChange.

import { ChunkWriter, SAMPLE_RATE } from "./chunker.js";
import { StereoMixer, peakLevel } from "./mixer.js";
import { dateTimeText, formatBytes, plural } from "./format.js";
import { Backoff } from "./retry.js";
import { makeManifest, makeSessionId } from "./sessions.js";
import { errorText } from "./upload.js";

export const DEFAULT_CHUNK_SECONDS = 10;
const TICK_MS = 100;
const STATS_EVERY_MS = 1000;
const LEVEL_DECAY = 0.7; // per tick: a meter falls back within half a second

const DEVICE_LOST = "config_change:1";
const MAX_CATCH_UP_SAMPLES = 2 * SAMPLE_RATE; // at most this much at once, see pullUntil
// The streams may deliver nothing for this long, while the page runs, before the recording's
// clock goes on without them; a stretch that none of them covers, at least HOLE_SAMPLES long,
// is a gap. Either is noted in `gaps` instead of being written as silence.
const STALE_MS = 3000;
const HOLE_SAMPLES = SAMPLE_RATE;
// Notices that tell how the running recording goes (a lost microphone, a stream not
// recorded): they end with it. The others (parts held, a part or the manifest not stored, a
// stop that failed) still hold after it.
const WHILE_RECORDING_NOTICES = new Set(["mic", "mic-event", "system", "aec", "aec-stats"]);
// While the program ends with parts held, they are tried this often until its bound.
const ENDING_RETRY_MS = 250;

export class Recorder {
  constructor({
    invoke,
    makeChannel,
    createEncoder,
    onChange = () => {},
    now = () => performance.now(),
    wallClock = () => Date.now(),
    timers = {},
    chunkSeconds = DEFAULT_CHUNK_SECONDS,
    // How far the recording runs behind the clock: a packet the page is slow to receive
    // still finds its place.
    latencyMs = 1000,
    // Nothing is taken before this much of the recording has come: a stream's date is fixed
    // when it is first taken (see mixer.js), and both what dates it (a capture's own dates,
    // estimated from its reads; the arrivals where there are none) are later than they soon
    // will be over a fresh PulseAudio stream's first seconds (the microphone's earliest
    // arrivals were 14, 10 and 6 ms above its best in the first three seconds, the system
    // audio's at its best from the first).
    settleMs = 3000,
  }) {
    timers = {
      setInterval: (f, ms) => setInterval(f, ms),
      clearInterval: (id) => clearInterval(id),
      setTimeout: (f, ms) => setTimeout(f, ms),
      clearTimeout: (id) => clearTimeout(id),
      ...timers,
    };
    Object.assign(this, { invoke, makeChannel, createEncoder, onChange, now, wallClock, timers, chunkSeconds, latencyMs, settleMs });
    this.state = "idle";
    // Parts whose write failed, each with its session: held in memory and written again by
    // themselves until they are stored, across the end of their recording and the start of
    // another. Nothing is dropped.
    this.unsaved = []; // { sessionId, index, bytes, durationMs }
    this.unsavedError = null;
    this.ending = false; // the program is ending: held parts are tried until it does
    this.retry = new Backoff({ run: () => this.retryUnsaved(), timers: this.timers });
    // The last manifest written of each session, so that a part stored after its recording
    // ended still counts in it.
    this.manifests = new Map();
    // Recordings deleted in the list: nothing of them is written any more.
    this.deleted = new Set();
    this.reset();
  }

  reset() {
    this.session = null; // { sessionId, title, startedAt }
    this.generations = { mic: null, system: null, aec: null };
    this.levels = { mic: 0, system: 0 };
    this.aecStats = null;
    this.aecMeasures = null; // what the window shows beyond the statistics (the echo reduction)
    this.notices = []; // { key, kind: "error" | "warning" | "info", text }
    this.saved = { chunks: 0, bytes: 0, durationMs: 0 };
    if (this.unsaved.length > 0) this.noticeUnsaved();
    this.produced = 0;
    this.elapsedAtStop = null;
    this.gaps = []; // { afterIndex, resumedAt, missingMs, atMs? }: where the recording was cut
    // Where the microphone in use went away and the recording went on with the system
    // default: { atMs, at, lost, now } (device ids; null for the system default).
    this.micSwitches = [];
    this.chosenMic = undefined; // the microphone the person chose (undefined: the system default)
    this.micSwitched = false; // recording from the system default in its place
    this.openGap = null; // the gap the recording is in now, grown while nothing comes
    this.quietMs = 0; // how long the page ran since the last packet
    this.heard = false; // whether any audio was taken yet
    this.lastTickAt = null;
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
    this.own = (handler) => (message, capturedUs) => {
      if (this.run === run) handler(message, capturedUs);
    };
    const startedAt = resumeFrom ? resumeFrom.startedAt : this.wallClock();
    const sessionId = resumeFrom ? resumeFrom.sessionId : makeSessionId(new Date(startedAt));
    this.session = { sessionId, title: title || (resumeFrom && resumeFrom.title) || defaultTitle(new Date(startedAt)), startedAt };
    if (resumeFrom) {
      this.saved = { chunks: resumeFrom.savedChunks, bytes: resumeFrom.savedBytes || 0, durationMs: resumeFrom.savedDurationMs };
      this.gaps = [...(resumeFrom.gaps || [])];
      this.micSwitches = [...(resumeFrom.micSwitches || [])];
    }
    this.t0 = this.now();
    this.mixer = new StereoMixer();
    this.io = Promise.resolve();
    this.storedBeforeMs = this.saved.durationMs; // of the parts before this writer's first
    this.writer = new ChunkWriter({
      firstIndex: resumeFrom ? resumeFrom.nextIndex : 0,
      chunkSamples: this.chunkSeconds * SAMPLE_RATE,
      createEncoder: this.createEncoder,
      onChunk: (chunk) => this.store(chunk),
      onError: (error, index, lost) => this.partFailed(error, index, lost),
    });
    this.changed();

    // The canceller first, so that it sees the first packets of both captures.
    try {
      const clean = this.makeChannel(this.own((samples, at) => this.take("clean", samples, at)));
      this.generations.aec = await this.invoke("start_echo_cancel", { cleanChannel: clean });
      this.mixer.setCleanEnabled(true);
    } catch (error) {
      this.notice("aec", "warning", `Echo cancellation is off, the raw microphone is recorded: ${errorText(error)}`);
    }
    try {
      this.chosenMic = deviceUid;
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
      const channel = this.makeChannel(this.own((samples, at) => this.take("system", samples, at)));
      this.generations.system = await this.invoke("start_system_audio", { channel });
    } catch (error) {
      this.notice("system", "warning", `System audio is not recorded: ${errorText(error)}`);
    }

    // The clock starts now that the microphone runs; what came before is not recording. The
    // streams keep their counts and dates (moved to the new clock): the echo-cancelled
    // stream is placed by the microphone's count, which must go on from the capture's start.
    let started = this.now();
    if (resumeFrom) {
      // The clock goes on from the recording's start; the time nobody recorded is a gap, not
      // silence in the parts.
      const elapsed = Math.max(0, this.wallClock() - startedAt);
      started -= elapsed;
      this.produced = Math.floor((elapsed * SAMPLE_RATE) / 1000);
      this.mixer.continueAt(this.produced);
      const missingMs = Math.max(0, Math.round(elapsed - resumeFrom.savedDurationMs - this.gapMs()));
      this.gaps.push({ afterIndex: resumeFrom.nextIndex - 1, resumedAt: new Date(this.wallClock()).toISOString(), missingMs });
    }
    this.mixer.rebase(started - this.t0);
    this.t0 = started;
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
      this.own((samples, capturedUs) => {
        if (this.micCapture !== capture) return;
        if (first && this.mixer) {
          this.mixer.restart("mic");
          this.mixer.restart("clean");
        }
        first = false;
        this.take("mic", samples, capturedUs);
      }),
    );
    // Only the capture in use speaks for the microphone: a replaced one's last notice is old.
    const eventChannel = this.makeChannel(
      this.own((text) => {
        if (this.micCapture === capture) this.micEvent(text);
      }),
    );
    const args = { channel, eventChannel };
    if (deviceUid) args.deviceUid = deviceUid;
    const generation = await this.invoke("start_mic_capture", args);
    if (this.state !== "starting" && this.state !== "recording") {
      // The recording stopped while this capture started: it ends with it.
      await this.invoke("stop_mic_capture", { generation }).catch(() => {});
      return;
    }
    this.generations.mic = generation;
    this.micSwitched = false;
    this.notice("mic", null, null);
  }

  // A new microphone after the old one was lost (or another was chosen) while recording.
  // While the system default stands in for the chosen one, a microphone that cannot be
  // started leaves the default recording.
  async reconnectMic(deviceUid) {
    if (this.state !== "recording") return;
    const switched = this.micSwitched;
    try {
      this.chosenMic = deviceUid;
      await this.startMic(deviceUid);
    } catch (error) {
      const text = `The microphone could not be started: ${errorText(error)}`;
      if (!switched || !(await this.startDefaultMic())) return this.notice("mic", "error", text);
      this.notice("mic", "warning", `${text}. The recording goes on with the system default microphone.`);
    }
  }

  // Starts the system default in place of the microphone in use; false when there is none
  // that can be started.
  async startDefaultMic() {
    try {
      await this.startMic(undefined);
    } catch {
      return false;
    }
    this.micSwitched = true;
    return true;
  }

  // The microphone in use went away while recording: the recording goes on with the system
  // default where there is one, says so, and notes where in the manifest.
  async micLost() {
    const lostText = "The microphone was disconnected or stopped working.";
    const where = { atMs: Math.round(this.elapsedMs() - this.gapMs()), at: new Date(this.wallClock()).toISOString() };
    const switched = this.state === "recording" && (await this.startDefaultMic());
    if (this.state === "stopping" || this.state === "idle") return; // it ended meanwhile
    if (!switched) {
      this.notice("mic", "error", `${lostText} The recording goes on without it; reconnect a microphone to continue.`);
      return;
    }
    let now = null;
    try {
      now = await this.invoke("default_input_device", {});
    } catch {
      // Named in general terms.
    }
    const name = now && now.name ? ` (${now.name})` : "";
    this.micSwitches.push({
      ...where,
      lost: this.chosenMic ?? null,
      now: (now && now.uid) || null,
    });
    this.queueManifest("recording");
    this.notice(
      "mic",
      "warning",
      `${lostText} The recording goes on with the system default microphone${name}; Reconnect microphone brings back the one chosen once it is connected again.`,
    );
  }

  // A packet of a stream: when it arrived, and when its first sample was captured in
  // microseconds on the host's clock of all captures, when the host says (see mixer.js).
  take(source, samples, capturedUs) {
    if (this.state !== "recording" && this.state !== "starting") return;
    if (!Array.isArray(samples) && !(samples instanceof Float32Array)) return;
    this.mixer.push(source, samples, this.now() - this.t0, capturedUs / 1000);
    this.quietMs = 0;
    if (source in this.levels) this.levels[source] = Math.max(this.levels[source], peakLevel(samples));
  }

  micEvent(text) {
    if (text === DEVICE_LOST) {
      this.micLost();
    } else {
      // Any other notice of the capture: its code in words, for whoever reads a report.
      const code = /^config_change:(-?\d+)$/.exec(String(text));
      this.notice("mic-event", "info", code ? `The microphone reported a change (code ${code[1]}).` : `Microphone: ${String(text)}`);
    }
  }

  tick() {
    if (this.state !== "recording") return;
    // A page that was frozen counts the freeze as one tick: its packets are still on their way.
    const now = this.now();
    if (this.lastTickAt !== null) this.quietMs += Math.min(Math.max(0, now - this.lastTickAt), 2 * TICK_MS);
    this.lastTickAt = now;
    if (this.elapsedMs() >= this.settleMs) this.pullUntil(this.elapsedMs() - this.latencyMs);
    for (const source of ["mic", "system"]) this.levels[source] *= LEVEL_DECAY;
    const elapsed = this.elapsedMs();
    if (this.generations.aec !== null && elapsed - this.lastStats >= STATS_EVERY_MS) {
      this.lastStats = elapsed;
      this.pollStats();
    }
    this.changed();
  }

  // Takes the recording up to `ms` on its clock. While the page runs behind (it was frozen,
  // the machine is loaded) the streams' packets arrive late and in a burst: what they have not
  // delivered yet is waited for, not written as silence. A stretch that no stream covers is
  // skipped and noted as a gap once it is clearly one: the next audio waiting lies a second or
  // more ahead, or nothing arrived for STALE_MS of the page's running time. `final` takes
  // everything up to `ms` (the captures have stopped; nothing more is on its way).
  pullUntil(ms, final = false) {
    let due = Math.floor((ms * SAMPLE_RATE) / 1000) - this.produced;
    if (due <= 0) return;
    // Until the first audio is taken the captures are still opening (a fresh stream may take
    // a second or two to deliver): that lead-in is the recording's silent start, not a gap.
    if (!this.heard) {
      if (!final && this.quietMs < STALE_MS) due = Math.min(due, Math.max(0, this.mixer.deliveredUntil() - this.produced));
      this.write(due);
      return;
    }
    // A gap that is open goes on up to the next audio, whatever its length.
    const next = this.mixer.nextWaiting();
    const hole = next === Infinity ? 0 : next - this.produced;
    if (hole >= HOLE_SAMPLES || (this.openGap && hole > 0)) {
      const skipped = Math.min(hole, due);
      this.skipGap(skipped);
      due -= skipped;
    }
    const reach = Math.max(0, this.mixer.deliveredUntil() - this.produced);
    if (due > reach) {
      if (!final && this.quietMs < STALE_MS) {
        due = reach;
      } else if (this.openGap || due - reach >= HOLE_SAMPLES) {
        this.write(reach);
        this.skipGap(due - reach);
        return;
      }
    }
    // The first take also has the settling time to make up.
    if (!final) due = Math.min(due, MAX_CATCH_UP_SAMPLES + (this.produced === 0 ? (this.settleMs * SAMPLE_RATE) / 1000 : 0));
    this.write(due);
  }

  write(count) {
    if (count <= 0) return;
    this.openGap = null;
    const silent = this.mixer.filled.left + this.mixer.filled.right;
    const { left, right } = this.mixer.pull(count);
    this.heard ||= this.mixer.filled.left + this.mixer.filled.right - silent < 2 * count;
    this.produced += count;
    this.writer.write([left, right]);
  }

  // A part whose encoding failed is lost; the next part takes its number (see ChunkWriter),
  // and its stretch is a gap, as one that no capture delivered: the parts stored stay
  // numbered without a hole, and durationMs counts what they hold. Gaps noted while it was
  // being encoded lie after it: they follow parts that moved down by one, earlier in what is
  // kept, and the gaps stay in the order of the recording. A part that was encoded but could
  // not be handed over keeps its number.
  partFailed(error, index, lost) {
    if (!lost) {
      this.notice(`chunk-${index}`, "error", `Part ${index + 1} could not be stored: ${errorText(error)}`);
      return;
    }
    const missingMs = (lost.samples * 1000) / SAMPLE_RATE;
    const atMs = Math.round(this.storedBeforeMs + (lost.atSample * 1000) / SAMPLE_RATE);
    const later = this.gaps.filter((gap) => gap.afterIndex >= index || gap.atMs > atMs);
    for (const gap of later) {
      if (gap.afterIndex >= index) gap.afterIndex -= 1;
      if (gap.atMs > atMs) gap.atMs = Math.max(atMs, Math.round(gap.atMs - missingMs));
    }
    const at = later.length ? this.gaps.indexOf(later[0]) : this.gaps.length;
    this.gaps.splice(at, 0, { afterIndex: index - 1, missingMs: Math.round(missingMs), atMs });
    const seconds = Math.max(1, Math.round(missingMs / 1000));
    this.notice(`lost-${atMs}`, "error", `A stretch of ${seconds} s could not be encoded and is missing from the recording: ${errorText(error)}`);
  }

  // The next `count` samples were never received: the recording's count moves past them and
  // the manifest notes them; the parts hold only what was received.
  skipGap(count) {
    if (count <= 0) return;
    const missingMs = Math.round((count * 1000) / SAMPLE_RATE);
    if (!this.openGap) {
      const inProgress = this.writer.current && this.writer.current.samples > 0;
      this.openGap = {
        afterIndex: this.writer.index - (inProgress ? 2 : 1),
        resumedAt: new Date(this.wallClock()).toISOString(),
        missingMs: 0,
        atMs: Math.round((this.produced * 1000) / SAMPLE_RATE - this.gapMs()),
      };
      this.gaps.push(this.openGap);
    }
    this.openGap.missingMs += missingMs;
    this.openGap.resumedAt = new Date(this.wallClock()).toISOString();
    this.produced += count;
    this.mixer.continueAt(this.produced);
  }

  async pollStats() {
    try {
      this.aecStats = await this.invoke("echo_cancel_stats", {});
      this.aecMeasures = await this.invoke("echo_cancel_measures", {});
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
    this.notices = this.notices.filter((n) => !WHILE_RECORDING_NOTICES.has(n.key));
    this.changed();
    await this.stopNative();
    // The samples that were still inside the latency window belong to the recording.
    this.pullUntil(this.elapsedAtStop, true);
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
    const part = { sessionId: this.session.sessionId, index: chunk.index, bytes: chunk.bytes, durationMs: chunk.durationMs };
    this.enqueue(() => this.writeInOrder(part));
    this.queueManifest("recording");
    return this.io;
  }

  // A part is written only after the parts of its recording that are held before it: what is
  // stored of a recording is always its first parts, without a hole, and what is held its last.
  async writeInOrder(part) {
    if (await this.writeHeld(part.sessionId)) await this.writeChunk(part);
    else this.hold(part);
  }

  // Tries the held parts (of one recording, or of all), oldest first; a recording's later parts
  // wait while an earlier one fails. True when none of the recording asked for is held now.
  async writeHeld(sessionId) {
    const failed = new Set();
    for (const part of [...this.unsaved]) {
      if ((sessionId !== undefined && part.sessionId !== sessionId) || failed.has(part.sessionId)) continue;
      if (!(await this.writeChunk(part))) failed.add(part.sessionId);
    }
    return sessionId === undefined ? failed.size === 0 : !failed.has(sessionId);
  }

  hold(part) {
    this.unsaved.push(part);
    this.noticeUnsaved();
    this.armRetry();
  }

  armRetry() {
    if (!this.ending) this.retry.arm();
  }

  async writeChunk(part) {
    const { sessionId, index, bytes } = part;
    if (this.deleted.has(sessionId)) return true;
    const held = (p) => p.sessionId === sessionId && p.index === index;
    try {
      await this.invoke("session_chunk_write", { sessionId, index, bytes });
    } catch (error) {
      if (!this.unsaved.some(held)) this.unsaved.push(part);
      this.unsavedError = errorText(error);
      this.noticeUnsaved();
      this.armRetry();
      return false;
    }
    const wasHeld = this.unsaved.some(held);
    this.unsaved = this.unsaved.filter((p) => !held(p));
    this.retry.succeeded();
    if (this.unsaved.length === 0) this.retry.stop();
    if (this.session && this.session.sessionId === sessionId) {
      this.saved.chunks += 1;
      this.saved.bytes += bytes.length;
      this.saved.durationMs += part.durationMs;
    } else {
      this.countLateSave(sessionId, part);
    }
    if (wasHeld) this.noticeUnsaved();
    return true;
  }

  heldBytes(parts = this.unsaved) {
    return parts.reduce((sum, p) => sum + p.bytes.length, 0);
  }

  // How much is held, and why: one notice for all held parts.
  noticeUnsaved() {
    const count = this.unsaved.length;
    const held = `${plural(count, "part", "parts")} (${formatBytes(this.heldBytes())})`;
    const text = this.ending
      ? `Norvane is ending with ${held} not saved yet: ${this.unsavedError}. Trying until it ends.`
      : `${held} waiting to be written: ${this.unsavedError}. Trying again by itself.`;
    this.notice("unsaved", "error", count === 0 ? null : text);
  }

  // A part of an earlier recording stored late: its manifest counts it.
  countLateSave(sessionId, part) {
    const manifest = this.manifests.get(sessionId);
    if (!manifest) return;
    manifest.chunkCount += 1;
    manifest.bytes += part.bytes.length;
    this.enqueue(() => this.writeManifest(sessionId, manifest));
  }

  // Tries the parts whose write failed once more, oldest first; those that fail again stay
  // held and are tried again later.
  retryUnsaved() {
    this.enqueue(() => this.writeHeld());
    if (this.state === "idle" && this.session) this.queueManifest("complete");
    return this.io;
  }

  // The program is about to end (or start again) while parts are held: they are tried until
  // `deadline` (on the clock of `now`); whatever is still held then is lost. The page says so,
  // and the manifest of each recording it belongs to records it (see manifestText): written
  // first, before the parts take what room there is, and again at the end. Answers what was
  // lost: { parts, bytes, titles }, or null when everything was written.
  async saveHeldBefore(deadline) {
    if (this.unsaved.length === 0) return null;
    this.ending = true;
    this.retry.stop();
    this.noticeUnsaved();
    const sessions = [...new Set(this.unsaved.map((p) => p.sessionId))];
    await this.rewriteManifests(sessions);
    for (;;) {
      await this.retryUnsaved();
      const left = deadline - this.now();
      if (this.unsaved.length === 0 || left <= 0) break;
      await new Promise((resolve) => this.timers.setTimeout(resolve, Math.min(ENDING_RETRY_MS, left)));
    }
    const lost = [...this.unsaved];
    if (lost.length === 0) return null;
    await this.rewriteManifests(sessions);
    const held = `${plural(lost.length, "part", "parts")} (${formatBytes(this.heldBytes(lost))})`;
    this.notice("unsaved", "error", `${held} could not be saved before Norvane ended: ${this.unsavedError}.`);
    // Should the program live on after all (its end was refused), they are tried again.
    this.ending = false;
    this.armRetry();
    const titles = [...new Set(lost.map((p) => p.sessionId))].map((id) => this.manifests.get(id)?.title).filter(Boolean);
    return { parts: lost.length, bytes: this.heldBytes(lost), titles };
  }

  rewriteManifests(sessionIds) {
    for (const sessionId of sessionIds) {
      const manifest = this.manifests.get(sessionId);
      if (manifest) this.enqueue(() => this.writeManifest(sessionId, manifest));
    }
    return this.io;
  }

  queueManifest(state) {
    const { sessionId, title, startedAt } = this.session;
    this.enqueue(async () => {
      const fields = {
        title,
        startedAt,
        chunkSeconds: this.chunkSeconds,
        state,
        durationMs: state === "complete" ? (this.produced * 1000) / SAMPLE_RATE - this.gapMs() : this.saved.durationMs,
        chunkCount: this.saved.chunks,
        bytes: this.saved.bytes,
        endedAt: state === "complete" ? startedAt + this.elapsedAtStop : undefined,
        gaps: this.gaps,
        micSwitches: this.micSwitches,
      };
      this.manifests.set(sessionId, fields);
      await this.writeManifest(sessionId, fields);
    });
  }

  // The manifest as stored. A recording that ended is complete only when every part of it is
  // stored; while some are held (always its last ones, see writeInOrder) it is incomplete,
  // its length is what is stored, and the parts not stored are a gap after the last stored
  // one: `lostParts` of them, `missingMs` long.
  manifestText(sessionId, fields) {
    const held = this.unsaved.filter((p) => p.sessionId === sessionId);
    if (fields.state !== "complete" || held.length === 0) return makeManifest(fields);
    const missingMs = held.reduce((sum, p) => sum + p.durationMs, 0);
    const durationMs = Math.max(0, fields.durationMs - missingMs);
    const gap = { afterIndex: held[0].index - 1, missingMs: Math.round(missingMs), atMs: Math.round(durationMs), lostParts: held.length };
    return makeManifest({ ...fields, state: "incomplete", durationMs, gaps: [...fields.gaps, gap] });
  }

  async writeManifest(sessionId, fields) {
    if (this.deleted.has(sessionId)) return;
    try {
      await this.invoke("session_write_manifest", { sessionId, json: this.manifestText(sessionId, fields) });
      this.notice("manifest", null, null);
    } catch (error) {
      this.notice("manifest", "error", `The session's details could not be saved: ${errorText(error)}`);
    }
  }

  // A stopped recording is being deleted: its held parts are dropped and nothing of it is
  // written from now on, which would bring its folder back. Resolves once no write of it is
  // under way, so that the deletion comes after the last one.
  async forget(sessionId) {
    this.deleted.add(sessionId);
    await this.io;
    this.unsaved = this.unsaved.filter((p) => p.sessionId !== sessionId);
    this.manifests.delete(sessionId);
    if (this.unsaved.length === 0) this.retry.stop();
    this.noticeUnsaved();
  }

  // Store writes run one after another: two writes of one file must never overlap.
  enqueue(job) {
    this.io = this.io.then(job, job);
  }
}

export function defaultTitle(date) {
  return `Meeting on ${dateTimeText(date)}`;
}
