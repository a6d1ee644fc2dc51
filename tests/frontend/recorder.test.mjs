// The recorder against a stand-in of the native commands: which commands it sends with which
// arguments, what it stores, and what it tells the person when a command fails.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { fakeEncoders, importAsset } from "./support.mjs";

const { Recorder } = await importAsset("recorder.js");

const pause = () => new Promise((r) => setTimeout(r, 0));

// The native side as the page sees it: commands answer (or reject with a text) and remember
// the channels they were given. `answers` may replace any command's answer with a function.
function fakeNative(answers = {}) {
  const calls = [];
  const channels = {};
  const stored = { chunks: new Map(), manifests: [] };
  let writing = 0;
  let overlapped = false;
  const defaults = {
    start_echo_cancel: (a) => ((channels.clean = a.cleanChannel), 1),
    start_mic_capture: (a) => {
      if (native.noDefault && !a.deviceUid) throw "no microphone";
      if (native.absent && native.absent.includes(a.deviceUid)) throw `${a.deviceUid} is not there`;
      channels.mic = a.channel;
      channels.micEvents = a.eventChannel;
      return 7;
    },
    default_input_device: () => ({ uid: "desk", name: "Desk Mic" }),
    start_system_audio: (a) => ((channels.system = a.channel), 3),
    echo_cancel_stats: () => ({ active: true, apm_active: true, erle_db: 12.5, apm_delay_ms: 48 }),
    echo_cancel_measures: () => ({ generation: 1, echo_reduction_db: 31.5 }),
    session_chunk_write: (a) => stored.chunks.set(a.index, a.bytes),
    session_write_manifest: (a) => stored.manifests.push(JSON.parse(a.json)),
  };
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const write = command.startsWith("session_");
    if (write) {
      overlapped ||= writing > 0;
      writing += 1;
      await pause();
    }
    try {
      const answer = answers[command] || defaults[command];
      const value = answer ? answer(args) : null;
      return value === undefined ? null : value;
    } finally {
      if (write) writing -= 1;
    }
  };
  const makeChannel = (onmessage) => ({ onmessage });
  const native = { invoke, makeChannel, calls, channels, stored, overlapped: () => overlapped };
  return native;
}

function makeRecorder(native, options = {}) {
  const clock = { t: 1000 };
  const recorder = new Recorder({
    invoke: native.invoke,
    makeChannel: native.makeChannel,
    createEncoder: fakeEncoders().create,
    now: () => clock.t,
    wallClock: () => Date.UTC(2026, 0, 17, 14, 30) + clock.t,
    timers: { setInterval: () => 1, clearInterval: () => {} },
    chunkSeconds: 2,
    ...options,
  });
  recorder.clock = clock;
  // Runs the clock for ms, in ticks of 100 ms, with each capture sending its 100 ms.
  recorder.play = async (ms, { mic = true, system = true, clean = true } = {}) => {
    for (let t = 0; t < ms; t += 100) {
      clock.t += 100;
      const packet = Array(4800).fill(0.25);
      if (mic && native.channels.mic) native.channels.mic.onmessage(packet);
      if (clean && native.channels.clean) native.channels.clean.onmessage(packet);
      if (system && native.channels.system) native.channels.system.onmessage(packet);
      recorder.tick();
      await pause();
    }
  };
  // Captures packets of 100 ms, dated as the host dates them (µs on the capture clock),
  // without delivering them: a page that is frozen receives nothing meanwhile.
  recorder.capture = (ms) => {
    const packets = [];
    for (let t = 0; t < ms; t += 100) {
      clock.t += 100;
      packets.push({ samples: new Float32Array(4800).fill(0.25), capturedUs: (clock.t - 100) * 1000 });
    }
    return packets;
  };
  recorder.deliver = (packets) => {
    for (const { samples, capturedUs } of packets)
      for (const source of ["mic", "clean", "system"]) native.channels[source].onmessage(samples, capturedUs);
  };
  // Runs the clock for ms with dated packets delivered as they are captured.
  recorder.playDated = async (ms) => {
    for (let t = 0; t < ms; t += 100) {
      recorder.deliver(recorder.capture(100));
      recorder.tick();
      await pause();
    }
  };
  // Runs the clock for ms with the page running and nothing delivered.
  recorder.idle = async (ms) => {
    for (let t = 0; t < ms; t += 100) {
      clock.t += 100;
      recorder.tick();
      await pause();
    }
  };
  return recorder;
}

const commands = (native) => native.calls.map(([c]) => c).filter((c) => !c.startsWith("session_") && !c.startsWith("echo_cancel_"));

describe("Recorder", () => {
  test("records from the canceller, microphone and system audio into chunks, then stops each by its generation", async () => {
    const native = fakeNative();
    const recorder = makeRecorder(native);
    await recorder.start({ title: "Weekly sync", deviceUid: "mic-2" });
    const micArgs = native.calls.find(([c]) => c === "start_mic_capture")[1];
    assert.equal(micArgs.deviceUid, "mic-2");
    assert.ok(micArgs.channel && micArgs.eventChannel);
    await recorder.play(5000);
    assert.equal(recorder.aecStats.erle_db, 12.5);
    assert.equal(recorder.aecMeasures.echo_reduction_db, 31.5);
    await recorder.stop();

    assert.deepEqual(commands(native), [
      "start_echo_cancel",
      "start_mic_capture",
      "start_system_audio",
      "stop_mic_capture",
      "stop_system_audio",
      "stop_echo_cancel",
    ]);
    const stops = Object.fromEntries(native.calls.filter(([c]) => c.startsWith("stop_")).map(([c, a]) => [c, a.generation]));
    assert.deepEqual(stops, { stop_mic_capture: 7, stop_system_audio: 3, stop_echo_cancel: 1 });

    // 5 s in chunks of 2 s: three chunks, each a WebM file sent as its bytes (a Uint8Array,
    // which the bridge sends as base64).
    assert.deepEqual([...native.stored.chunks.keys()], [0, 1, 2]);
    for (const bytes of native.stored.chunks.values()) {
      assert.ok(bytes instanceof Uint8Array);
      assert.deepEqual([...bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    }
    const sessionIds = new Set(native.calls.filter(([c]) => c.startsWith("session_")).map(([, a]) => a.sessionId));
    assert.equal(sessionIds.size, 1);
    assert.match([...sessionIds][0], /^[A-Za-z0-9_-]{1,128}$/);

    const first = native.stored.manifests[0];
    const last = native.stored.manifests.at(-1);
    assert.equal(first.state, "recording");
    assert.equal(first.title, "Weekly sync");
    assert.equal(first.chunkSeconds, 2);
    assert.equal(last.state, "complete");
    assert.equal(last.chunkCount, 3);
    assert.equal(last.durationMs, 5000);
    assert.equal(native.overlapped(), false, "two store writes ran at once");
    assert.equal(recorder.state, "idle");
  });

  test("a microphone that does not start fails the start with its text and stops the canceller", async () => {
    const native = fakeNative({
      start_mic_capture: () => {
        throw "Native mic capture failed with status -5";
      },
    });
    const recorder = makeRecorder(native);
    await assert.rejects(recorder.start({}), (text) => text.includes("Native mic capture failed with status -5"));
    assert.deepEqual(commands(native), ["start_echo_cancel", "start_mic_capture", "stop_echo_cancel"]);
    assert.equal(recorder.state, "idle");
    assert.ok(!native.calls.some(([c]) => c.startsWith("session_")), "nothing stored for a recording that never ran");
  });

  test("echo cancellation and system audio that fail to start leave a microphone recording with their texts shown", async () => {
    const failing = (text) => () => {
      throw text;
    };
    const native = fakeNative({
      start_echo_cancel: failing("start_echo_cancel: the echo canceller could not be made"),
      start_system_audio: failing("Native system audio capture failed with status -5"),
    });
    const recorder = makeRecorder(native);
    await recorder.start({});
    await recorder.play(2500);
    const texts = recorder.notices.map((n) => n.text).join("\n");
    assert.match(texts, /the echo canceller could not be made/);
    assert.match(texts, /Native system audio capture failed with status -5/);
    await recorder.stop();
    assert.deepEqual(commands(native).filter((c) => c.startsWith("stop_")), ["stop_mic_capture"]);
    assert.equal(native.stored.chunks.size, 2);
  });

  test("a lost microphone with none to take its place is reported, and a reconnect starts a new capture", async () => {
    const native = fakeNative();
    const recorder = makeRecorder(native);
    await recorder.start({});
    const lostChannel = native.channels.micEvents;
    native.noDefault = true;
    lostChannel.onmessage("config_change:1");
    await pause();
    native.noDefault = false;
    const notice = recorder.notices.find((n) => n.key === "mic");
    assert.equal(notice.kind, "error");
    assert.match(notice.text, /^The microphone was disconnected or stopped working\./);
    assert.doesNotMatch(notice.text, /config_change/);
    await recorder.play(500, { mic: false, clean: false }); // recording goes on
    await recorder.reconnectMic(undefined);
    assert.equal(recorder.notices.find((n) => n.key === "mic"), undefined);
    assert.notEqual(native.channels.micEvents, lostChannel);
    await recorder.stop();
  });

  test("notices of how the recording goes end with it; a stop that failed is told after it", async () => {
    const native = fakeNative({
      start_system_audio: () => {
        throw "Native system audio capture failed with status -5";
      },
      stop_mic_capture: () => {
        throw "stop failed";
      },
    });
    const recorder = makeRecorder(native);
    await recorder.start({});
    native.channels.micEvents.onmessage("config_change:1");
    native.channels.micEvents.onmessage("config_change:7");
    await recorder.play(1500);
    assert.deepEqual(recorder.notices.map((n) => n.key).sort(), ["mic", "mic-event", "system"]);
    await recorder.stop();
    assert.deepEqual(recorder.notices.map((n) => [n.key, n.text]), [["stop-mic", "stop_mic_capture: stop failed"]]);
  });

  test("a lost chosen microphone gives way to the system default, said and noted; Reconnect brings the chosen one back", async () => {
    const native = fakeNative();
    const recorder = makeRecorder(native);
    await recorder.start({ deviceUid: "usb" });
    await recorder.play(2000);
    native.absent = ["usb"];
    const lostChannel = native.channels.micEvents;
    lostChannel.onmessage("config_change:1");
    await recorder.play(100);
    const starts = () => native.calls.filter(([c]) => c === "start_mic_capture").map(([, a]) => a.deviceUid);
    assert.deepEqual(starts(), ["usb", undefined]);
    let notice = recorder.notices.find((n) => n.key === "mic");
    assert.equal(notice.kind, "warning");
    assert.match(notice.text, /goes on with the system default microphone \(Desk Mic\); Reconnect microphone brings back/);
    await recorder.io;
    const noted = native.stored.manifests.at(-1).micSwitches;
    assert.equal(noted.length, 1);
    assert.deepEqual({ ...noted[0], at: undefined }, { atMs: 2000, at: undefined, lost: "usb", now: "desk" });

    // The lost capture's late notices change nothing.
    lostChannel.onmessage("config_change:1");
    await pause();
    assert.deepEqual(starts(), ["usb", undefined]);

    // Reconnect while the chosen one is still away: the default goes on, and the page says why.
    await recorder.reconnectMic(recorder.chosenMic);
    assert.deepEqual(starts(), ["usb", undefined, "usb", undefined]);
    notice = recorder.notices.find((n) => n.key === "mic");
    assert.equal(notice.kind, "warning");
    assert.match(notice.text, /usb is not there\. The recording goes on with the system default/);

    // Back again: Reconnect takes it, and the notice goes.
    native.absent = [];
    await recorder.reconnectMic(recorder.chosenMic);
    assert.deepEqual(starts().at(-1), "usb");
    assert.equal(recorder.micSwitched, false);
    assert.equal(recorder.notices.find((n) => n.key === "mic"), undefined);
    await recorder.stop();
    assert.equal(native.stored.manifests.at(-1).micSwitches.length, 1);
  });

  test("a microphone that starts after its recording stopped is stopped too", async () => {
    let release;
    let generation = 7;
    const native = fakeNative({
      start_mic_capture: (a) => {
        native.channels.micEvents = a.eventChannel;
        generation += 1;
        return generation === 8 ? generation : new Promise((resolve) => (release = () => resolve(generation)));
      },
    });
    const recorder = makeRecorder(native);
    await recorder.start({ deviceUid: "usb" });
    native.channels.micEvents.onmessage("config_change:1"); // the default starts, slowly
    await pause();
    await recorder.stop();
    release();
    await pause();
    await pause();
    const stops = native.calls.filter(([c]) => c === "stop_mic_capture").map(([, a]) => a.generation);
    assert.deepEqual(stops, [8, 9]);
    assert.equal(recorder.notices.find((n) => n.key === "mic"), undefined);
  });

  test("a leap of the clock (the machine slept) is not recorded as an hour of silence", async () => {
    const native = fakeNative();
    const recorder = makeRecorder(native);
    await recorder.start({});
    await recorder.play(4000); // past the settling, taking as it goes
    recorder.now = ((now) => () => now() + 3_600_000)(recorder.now);
    await recorder.play(1000);
    await recorder.stop();
    const last = native.stored.manifests.at(-1);
    assert.ok(last.durationMs >= 5000 && last.durationMs <= 8000, `recorded ${last.durationMs} ms`);
    assert.ok(native.stored.chunks.size <= 4);
  });

  // The page's process was stopped (SIGSTOP, a loaded machine): what was captured meanwhile
  // reaches it late, in a burst, after its timers have run again. It is recorded whole.
  for (const stallMs of [5000, 20000, 40000]) {
    test(`audio that arrives in a burst after the page stalled ${stallMs / 1000} s is recorded whole`, async () => {
      const native = fakeNative();
      const recorder = makeRecorder(native);
      await recorder.start({});
      await recorder.playDated(4000);
      const held = recorder.capture(stallMs);
      recorder.tick(); // the page's timers run before its messages come in
      await pause();
      recorder.deliver(held);
      await recorder.playDated(3000);
      await recorder.stop();
      const last = native.stored.manifests.at(-1);
      assert.equal(last.gaps, undefined);
      assert.ok(Math.abs(last.durationMs - (7000 + stallMs)) <= 100, `recorded ${last.durationMs} ms`);
      assert.ok(recorder.mixer.filled.right <= 4800, `${recorder.mixer.filled.right} samples left silent`);
      assert.equal(recorder.mixer.dropped.system, 0);
    });
  }

  // The captures delivered nothing for 6 s while the page ran: that stretch is a gap in the
  // manifest, not 6 s of silence in the parts.
  test("a stretch that no stream delivered is noted as a gap, not written as silence", async () => {
    const native = fakeNative();
    const recorder = makeRecorder(native);
    await recorder.start({});
    await recorder.playDated(4000);
    await recorder.idle(6000);
    await recorder.playDated(4000);
    await recorder.stop();
    const last = native.stored.manifests.at(-1);
    assert.equal(last.gaps.length, 1, JSON.stringify(last.gaps));
    assert.ok(Math.abs(last.gaps[0].missingMs - 6000) <= 200, `gap of ${last.gaps[0].missingMs} ms`);
    assert.ok(Math.abs(last.gaps[0].atMs - 4000) <= 200, `gap at ${last.gaps[0].atMs} ms`);
    assert.ok(Math.abs(last.durationMs - 8000) <= 200, `recorded ${last.durationMs} ms`);
    assert.ok(recorder.mixer.filled.right <= 4800, `${recorder.mixer.filled.right} samples left silent`);
  });

  // A part whose encoder fails (its flush rejects; encoding throws, as a WebCodecs encoder
  // closed by an error does; it gives no audio) is lost: the next part takes its number, so
  // that the parts stored are 0..chunkCount-1, and its stretch is a gap of the manifest.
  // 5 s in parts of 2 s: 0-2, 2-4, 4-5.
  const encoderFailures = [
    { failHow: "flush", part: 1, gap: { afterIndex: 0, missingMs: 2000, atMs: 2000 } },
    { failHow: "encode", part: 1, gap: { afterIndex: 0, missingMs: 2000, atMs: 2000 } },
    { failHow: "silent", part: 2, gap: { afterIndex: 1, missingMs: 1000, atMs: 4000 } },
  ];
  for (const { failHow, part, gap } of encoderFailures) {
    test(`a part whose encoder fails (${failHow}, part ${part}) is a gap, and the parts stored have no hole`, async () => {
      const native = fakeNative();
      const recorder = makeRecorder(native, { createEncoder: fakeEncoders({ failOn: new Set([part]), failHow }).create });
      await recorder.start({});
      await recorder.play(5000);
      await recorder.stop();
      assert.deepEqual([...native.stored.chunks.keys()], [0, 1]);
      const last = native.stored.manifests.at(-1);
      assert.equal(last.chunkCount, 2);
      assert.equal(last.durationMs, 5000 - gap.missingMs);
      assert.deepEqual(last.gaps, [gap]);
      assert.ok(recorder.notices.some((n) => n.kind === "error" && /could not be encoded/.test(n.text)));
    });
  }

  // Whether part 1 (2-4 s) fails before the stretch that nothing delivered (at 4 s) is noted,
  // or only after, the manifest says the same: the parts after part 0 moved down by one.
  for (const failsLate of [false, true]) {
    test(`a gap noted ${failsLate ? "while" : "after"} a failed part was being encoded follows the parts kept`, async () => {
      let release;
      const flushGates = failsLate ? [undefined, new Promise((r) => (release = r))] : [];
      const native = fakeNative();
      const createEncoder = fakeEncoders({ failOn: new Set([1]), flushGates }).create;
      const recorder = makeRecorder(native, { createEncoder });
      await recorder.start({});
      await recorder.playDated(4000);
      await recorder.idle(6000);
      if (failsLate) {
        assert.deepEqual(recorder.gaps.map((g) => g.afterIndex), [1], "the stretch is noted while part 1 is encoded");
        release();
      }
      await recorder.playDated(4000);
      await recorder.stop();
      assert.deepEqual([...native.stored.chunks.keys()], [0, 1, 2]);
      const last = native.stored.manifests.at(-1);
      assert.equal(last.chunkCount, 3);
      assert.ok(Math.abs(last.durationMs - 6000) <= 200, `recorded ${last.durationMs} ms`);
      const [lost, cut] = last.gaps;
      assert.deepEqual(lost, { afterIndex: 0, missingMs: 2000, atMs: 2000 });
      assert.equal(cut.afterIndex, 0);
      assert.ok(Math.abs(cut.missingMs - 6000) <= 200, `gap of ${cut.missingMs} ms`);
      assert.ok(Math.abs(cut.atMs - 2000) <= 200, `gap at ${cut.atMs} ms`);
    });
  }

  test("a channel of an earlier recording reaches nothing of the next one", async () => {
    const native = fakeNative();
    const recorder = makeRecorder(native);
    await recorder.start({});
    const oldClean = native.channels.clean;
    await recorder.play(300);
    await recorder.stop();
    await recorder.start({});
    oldClean.onmessage(Array(48000).fill(0.9)); // the old junction drains late
    assert.equal(recorder.mixer.tracks.clean.queued, 0);
    await recorder.stop();
  });

  // A disk that is full for a while: the parts that could not be written are held, said in
  // one notice with their size, and written again by themselves (after 1 s, 2 s, 4 s, ... up
  // to 15 s), into their own recording even when the next one has started.
  test("parts that could not be written are held and written by themselves when space comes back", async () => {
    let full = true;
    const native = fakeNative({
      session_chunk_write: (a) => {
        if (full) throw "write failed: No space left on device (os error 28)";
        native.stored.chunks.set(`${a.sessionId}/${a.index}`, a.bytes);
      },
    });
    const armed = [];
    const timers = {
      setInterval: () => 1,
      clearInterval: () => {},
      setTimeout: (run, ms) => armed.push({ run, ms }),
      clearTimeout: () => {},
    };
    const fire = async () => {
      armed.shift().run();
      await recorder.io;
    };
    const recorder = makeRecorder(native, { timers });
    await recorder.start({});
    const first = recorder.session.sessionId;
    await recorder.play(5500);
    await pause();
    const notice = recorder.notices.find((n) => n.key === "unsaved");
    assert.match(notice.text, /^2 parts \([\d.]+ K?B\) waiting to be written: write failed: No space left on device \(os error 28\)\. Trying again by itself\.$/);
    assert.equal(recorder.unsaved.length, 2);

    // Each round that fails waits longer; stopping tries once more and keeps what failed.
    await fire();
    await fire();
    await recorder.stop();
    assert.equal(recorder.unsaved.length, 3);
    for (let i = 0; i < 4; i++) await fire();
    assert.deepEqual(armed.map((t) => t.ms), [15000]);
    assert.equal(native.stored.chunks.size, 0);

    // A new recording starts while they are held; then space comes back.
    native.calls.length = 0;
    await recorder.start({});
    assert.notEqual(recorder.session.sessionId, first);
    assert.ok(recorder.notices.some((n) => n.key === "unsaved"), "the held parts are still told");
    full = false;
    await fire();
    assert.deepEqual([...native.stored.chunks.keys()], [`${first}/0`, `${first}/1`, `${first}/2`]);
    assert.equal(recorder.unsaved.length, 0);
    assert.equal(recorder.notices.find((n) => n.key === "unsaved"), undefined);
    assert.equal(recorder.saved.chunks, 0, "the earlier recording's parts count for it, not this one");
    const late = native.calls.filter(([c, a]) => c === "session_write_manifest" && a.sessionId === first);
    const manifest = JSON.parse(late.at(-1)[1].json);
    assert.equal(manifest.state, "complete");
    assert.equal(manifest.chunkCount, 3);
    await recorder.play(2500);
    await recorder.stop();
    assert.ok(native.stored.chunks.has(`${recorder.session.sessionId}/0`));
    assert.equal(armed.length, 0, "no retry is left armed once nothing is held");
  });

  // A disk with room for `room` more parts (manifests always fit), and timers that the test
  // fires: what is stored, in the order it was stored.
  function fullDisk() {
    const disk = { room: Infinity, order: [], armed: new Map(), nextTimer: 1 };
    disk.native = fakeNative({
      session_chunk_write: (a) => {
        if (disk.room <= 0) throw "write failed: No space left on device (os error 28)";
        disk.room -= 1;
        disk.order.push(a.index);
        disk.native.stored.chunks.set(a.index, a.bytes);
      },
    });
    disk.timers = {
      setInterval: () => 0,
      clearInterval: () => {},
      setTimeout: (run, ms) => (disk.armed.set(disk.nextTimer, { run, ms }), disk.nextTimer++),
      clearTimeout: (id) => disk.armed.delete(id),
    };
    // Fires the earliest armed timer, moving the clock on by its wait.
    disk.fire = async (recorder) => {
      const [id, timer] = [...disk.armed.entries()][0];
      disk.armed.delete(id);
      recorder.clock.t += timer.ms;
      timer.run();
      await pause();
    };
    disk.manifests = () => disk.native.stored.manifests;
    // Lets the parts made so far reach the store.
    disk.settle = async (recorder) => {
      for (let i = 0; i < 5; i += 1) await pause();
      await recorder.io;
    };
    // Records `roomyMs`, then fills the disk and records `fullMs` more.
    disk.recordThenFill = async (roomyMs, fullMs) => {
      const recorder = makeRecorder(disk.native, { timers: disk.timers });
      await recorder.start({ title: "Budget" });
      await recorder.play(roomyMs);
      await disk.settle(recorder);
      disk.room = 0;
      await recorder.play(fullMs);
      await disk.settle(recorder);
      return recorder;
    };
    return disk;
  }

  // Room for one part comes back while three are held and a fourth is made: the oldest is
  // written, not the newest, so that what is stored has no hole; the recording, stopped with
  // parts still held, is incomplete with the parts not stored noted as a gap, and complete
  // once they are written.
  test("held parts are written oldest first, and a recording with parts not written is never complete", async () => {
    const disk = fullDisk();
    const recorder = await disk.recordThenFill(5000, 6000);
    assert.deepEqual(recorder.unsaved.map((p) => p.index), [2, 3, 4]);
    disk.room = 1;
    await recorder.play(2000);
    await disk.settle(recorder);
    assert.deepEqual(disk.order, [0, 1, 2]);
    assert.deepEqual(recorder.unsaved.map((p) => p.index), [3, 4, 5]);

    await recorder.stop();
    assert.deepEqual(recorder.unsaved.map((p) => p.index), [3, 4, 5, 6]);
    const ended = disk.manifests().at(-1);
    const heldMs = recorder.unsaved.reduce((sum, p) => sum + p.durationMs, 0);
    assert.equal(ended.state, "incomplete");
    assert.equal(ended.chunkCount, 3);
    assert.deepEqual(ended.gaps, [{ afterIndex: 2, missingMs: Math.round(heldMs), atMs: ended.durationMs, lostParts: 4 }]);
    assert.ok(disk.manifests().every((m) => m.state !== "complete"));

    disk.room = Infinity;
    await disk.fire(recorder);
    await recorder.io;
    assert.deepEqual(disk.order, [0, 1, 2, 3, 4, 5, 6]);
    const complete = disk.manifests().at(-1);
    assert.equal(complete.state, "complete");
    assert.equal(complete.chunkCount, 7);
    assert.equal(complete.gaps, undefined);
    assert.equal(complete.durationMs, ended.durationMs + Math.round(heldMs));
    assert.equal(complete.bytes, [...disk.native.stored.chunks.values()].reduce((n, b) => n + b.length, 0));
  });

  // The program is ending with parts held: the page says how much is not saved, keeps trying
  // until the bound (room for one more comes back meanwhile), then says what is lost and the
  // manifest records it.
  test("a way out with parts held keeps trying until its bound, then says and records what is lost", async () => {
    const disk = fullDisk();
    const recorder = await disk.recordThenFill(5000, 4000);
    await recorder.stop();
    assert.deepEqual(recorder.unsaved.map((p) => p.index), [2, 3, 4]);

    const deadline = recorder.clock.t + 4000;
    let lost;
    const ending = recorder.saveHeldBefore(deadline).then((value) => (lost = value));
    await pause();
    const notice = () => recorder.notices.find((n) => n.key === "unsaved").text;
    assert.match(notice(), /^Norvane is ending with 3 parts \([\d.]+ K?B\) not saved yet: write failed: No space left on device \(os error 28\)\. Trying until it ends\.$/);
    let tries = 0;
    while (lost === undefined) {
      if (disk.armed.size === 0) {
        await pause();
        continue;
      }
      if (++tries === 4) disk.room = 1;
      await disk.fire(recorder);
    }
    await ending;
    assert.ok(tries > 4, "it kept trying");
    assert.ok(recorder.clock.t <= deadline, "it kept trying past its bound");
    assert.deepEqual(disk.order, [0, 1, 2]);
    assert.deepEqual(lost, { parts: 2, bytes: recorder.heldBytes(), titles: ["Budget"] });
    assert.match(notice(), /^2 parts \([\d.]+ K?B\) could not be saved before Norvane ended: write failed: No space left on device \(os error 28\)\.$/);
    const last = disk.manifests().at(-1);
    assert.equal(last.state, "incomplete");
    assert.equal(last.chunkCount, 3);
    assert.deepEqual(last.gaps.map((g) => [g.afterIndex, g.lostParts]), [[2, 2]]);
  });

  // Two stopped recordings with parts held; the later one is deleted in the list while a
  // retry is about to run. Nothing of it is written after that (a part or a manifest would
  // bring its folder back), and the earlier one's parts are written once there is room.
  test("a deleted recording's held parts are dropped and nothing of it is written again", async () => {
    const disk = fullDisk();
    const recorder = await disk.recordThenFill(3000, 4000);
    await recorder.stop();
    const kept = recorder.session.sessionId;
    await recorder.start({ title: "Deleted" });
    await recorder.play(5000);
    await recorder.stop();
    const deleted = recorder.session.sessionId;
    assert.ok(recorder.unsaved.some((p) => p.sessionId === deleted));

    disk.room = Infinity;
    const writes = disk.native.calls.length;
    const retrying = recorder.retryUnsaved();
    await recorder.forget(deleted);
    await retrying;
    while (disk.armed.size > 0) await disk.fire(recorder);
    await recorder.retryUnsaved();
    const after = disk.native.calls.slice(writes).filter(([c]) => c.startsWith("session_"));
    assert.deepEqual(after.filter(([, a]) => a.sessionId === deleted), []);
    assert.ok(after.some(([c, a]) => c === "session_chunk_write" && a.sessionId === kept));
    assert.equal(JSON.parse(after.findLast(([c, a]) => c === "session_write_manifest" && a.sessionId === kept)[1].json).state, "complete");
    assert.deepEqual(recorder.unsaved, []);
    assert.equal(recorder.notices.find((n) => n.key === "unsaved"), undefined);
  });
});
