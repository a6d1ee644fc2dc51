// Plays several sounds into their sinks from the same instant: every stream is connected
// corked and filled ahead, then all are uncorked in one go, so the sounds start within a
// fraction of a millisecond of each other (separate paplay runs differ by their start-up).
#include "support/pulse_daemon.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pulse/pulseaudio.h>
#include <thread>

namespace test_support {

namespace {

// Used twice: as the target length asked of the server, and as the base of the closing sleep,
// which lets the last buffered sound play out (500 + 200 = 700 ms).
constexpr int kBufferMs = 500; // what the server holds ahead of playing

// One sound on its way to the server. The write callback holds the address of this object and
// advances `written` on the main-loop thread, so it must stay put while its stream lives, and
// other threads read it only under the main-loop lock.
struct Playing {
    pa_stream* stream = nullptr;
    std::vector<std::int16_t> pcm;
    std::size_t written = 0; // samples
};

// Runs on the main-loop thread when the server has room. It hands over the smaller of what fits
// and what is left: for 48000 bytes of room and 10000 samples left, min(24000, 10000) gives 10000
// samples, or 20000 bytes. `written` therefore never passes the end of `pcm`.
void write_more(pa_stream* stream, std::size_t bytes, void* raw) {
    auto* playing = static_cast<Playing*>(raw);
    std::size_t samples = std::min(bytes / 2, playing->pcm.size() - playing->written);
    if (samples == 0)
        return;
    // With no free callback given, the library copies the data. Offset 0 with a relative seek
    // appends it to what was written before.
    pa_stream_write(stream, playing->pcm.data() + playing->written, samples * 2, nullptr, 0,
                    PA_SEEK_RELATIVE);
    playing->written += samples;
}

} // namespace

// Returns true once every sound has been handed over and given time to play, false when
// connecting, setting up or a wait fails. All outcomes run through the same teardown at the end.
// An empty list still needs a reachable server.
bool PulseDaemon::play_together(const std::vector<Sound>& sounds) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "norvane-test-player");
    // Sized once and never grown, because each stream's callback keeps a pointer to its element.
    std::vector<Playing> playing(sounds.size());
    bool ok = pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 &&
              pa_threaded_mainloop_start(loop) >= 0;
    const auto deadline_for = [](double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    };
    // Polls a condition under the main-loop lock until it holds or the time is up.
    const auto wait = [&](auto done, double seconds) {
        const auto deadline = deadline_for(seconds);
        for (;;) {
            pa_threaded_mainloop_lock(loop);
            const bool result = done();
            // The lock is given up before sleeping. The main-loop thread needs it to run
            // callbacks, and without them no state would change and the condition could not come
            // true.
            pa_threaded_mainloop_unlock(loop);
            if (result)
                return true;
            // Tested after the condition, so the condition is evaluated at least once however
            // short the limit is.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ok = ok && wait([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, 10);

    double longest = 0;
    if (ok) {
        // The loop thread is already running, so from here on creating and connecting streams
        // needs its lock.
        pa_threaded_mainloop_lock(loop);
        const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
        for (std::size_t i = 0; i < sounds.size() && ok; ++i) {
            Playing& p = playing[i];
            p.pcm.reserve(sounds[i].samples.size());
            // Clamping keeps loud input from leaving the 16-bit range. 1.0 becomes 32767, -1.0
            // becomes -32767, and 0.5 gives 16383.5, rounded to 16384.
            for (float v : sounds[i].samples)
                p.pcm.push_back(
                    static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
            longest = std::max(longest, static_cast<double>(p.pcm.size()) / 48000.0);
            p.stream = pa_stream_new(context, "sound", &format, nullptr);
            pa_buffer_attr attr;
            // The value -1 in a buffer field leaves the choice to the server.
            attr.maxlength = static_cast<std::uint32_t>(-1);
            // 500 ms is 24000 mono frames of 2 bytes, hence 48000 bytes.
            attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferMs * 1000, &format));
            attr.prebuf = 0; // uncorking starts it, filled or not
            attr.minreq = static_cast<std::uint32_t>(-1);
            attr.fragsize = static_cast<std::uint32_t>(-1);
            pa_stream_set_write_callback(p.stream, &write_more, &p);
            // A failure ends the loop, leaving later entries with a null stream, which the
            // teardown skips.
            ok = p.stream &&
                 pa_stream_connect_playback(p.stream, sounds[i].sink.c_str(), &attr,
                                            PA_STREAM_START_CORKED, nullptr, nullptr) >= 0;
        }
        pa_threaded_mainloop_unlock(loop);
    }
    // Ready to start means connected and filled ahead. The 48000 bytes match the target length
    // above, and a shorter sound only has to be written whole: 10000 samples are enough at 20000
    // bytes. Asking for more than the target would wait for room that a corked stream never frees.
    ok = ok && wait(
                   [&] {
                       return std::all_of(playing.begin(), playing.end(), [](const Playing& p) {
                           return pa_stream_get_state(p.stream) == PA_STREAM_READY &&
                                  p.written * 2 >= std::min<std::size_t>(p.pcm.size() * 2, 48000);
                       });
                   },
                   10);
    if (ok) {
        // One hold of the lock spans all the uncork requests, so the loop thread cannot run
        // between two of them and spread the starts.
        pa_threaded_mainloop_lock(loop);
        // Dropping the reference to an operation does not cancel it; the request still goes out.
        for (Playing& p : playing)
            if (pa_operation* o = pa_stream_cork(p.stream, 0, nullptr, nullptr))
                pa_operation_unref(o);
        pa_threaded_mainloop_unlock(loop);
        // The server takes data about as fast as it plays, so the limit grows with the longest
        // sound: 12 seconds for one of 2 seconds.
        ok = wait(
            [&] {
                return std::all_of(playing.begin(), playing.end(),
                                   [](const Playing& p) { return p.written == p.pcm.size(); });
            },
            longest + 10);
        // What was written last is still in the server's buffer: at most its target
        // length. (A drain would say when it has played, but never answers for a stream
        // that starts without pre-buffering.)
        if (ok)
            std::this_thread::sleep_for(std::chrono::milliseconds(kBufferMs + 200));
    }
    pa_threaded_mainloop_lock(loop);
    for (Playing& p : playing)
        if (p.stream) {
            // Callbacks go first: they point into `playing`, which is destroyed when this function
            // returns.
            pa_stream_set_write_callback(p.stream, nullptr, nullptr);
            pa_stream_disconnect(p.stream);
            pa_stream_unref(p.stream);
        }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    // Stopping waits for the loop thread to finish, and that thread may need the lock, so it must
    // be released by now.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return ok;
}

} // namespace test_support

namespace test_support {

// Shared between the caller and the main-loop thread: `on_record` appends to `samples` while the
// caller polls it under the lock. Entry i of `streams` feeds entry i of `samples`.
struct PulseRecorder::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::vector<pa_stream*> streams;
    std::vector<std::vector<float>> samples;
};

namespace {

// Empties the stream's queue into its sample buffer, on the main-loop thread. The byte count
// passed in is ignored, since the loop goes on until a peek finds nothing.
void on_record(pa_stream* stream, std::size_t, void* raw) {
    auto* samples = static_cast<std::vector<float>*>(raw);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const std::size_t count = bytes / sizeof(float);
        if (data) {
            const auto* first = static_cast<const float*>(data);
            samples->insert(samples->end(), first, first + count);
        } else {
            // No data but a length means a gap in the recording. Writing silence of that length
            // keeps later samples at their right time: 1920 bytes become 480 zeros, or 10 ms.
            samples->insert(samples->end(), count, 0.0f);
        }
        // A peek returns the same fragment until it is dropped, and a gap has to be dropped too.
        pa_stream_drop(stream);
    }
}

} // namespace

// Does not throw when the server cannot be reached or the streams are not ready in time. It
// returns early without setting `ok_`, and the destructor releases what was made.
PulseRecorder::PulseRecorder(const std::vector<std::string>& sources)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.loop = pa_threaded_mainloop_new();
    s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "norvane-test-recorder");
    // Must have its final size before the streams are made, as each read callback is given the
    // address of one element.
    s.samples.resize(sources.size());
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
        pa_threaded_mainloop_start(s.loop) < 0)
        return;
    // This single limit covers both waits, for the connection and for the streams.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pa_threaded_mainloop_lock(s.loop);
        const auto state = pa_context_get_state(s.context);
        pa_threaded_mainloop_unlock(s.loop);
        if (state == PA_CONTEXT_READY)
            break;
        // A failed or closed connection does not recover, so it ends the wait at once.
        if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Connected corked, uncorked together: the recordings start at the same instant.
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 10 ms is 480 frames of 4 bytes, so data arrives in pieces of about 1920 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &format));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    pa_threaded_mainloop_lock(s.loop);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        pa_stream* stream = pa_stream_new(s.context, "record", &format, nullptr);
        pa_stream_set_read_callback(stream, &on_record, &s.samples[i]);
        pa_stream_connect_record(
            stream, sources[i].c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY));
        s.streams.push_back(stream);
    }
    pa_threaded_mainloop_unlock(s.loop);
    for (;;) {
        pa_threaded_mainloop_lock(s.loop);
        const bool ready = std::all_of(s.streams.begin(), s.streams.end(), [](pa_stream* st) {
            return pa_stream_get_state(st) == PA_STREAM_READY;
        });
        // Done under the same hold of the lock as the check, so the streams are uncorked in the
        // states just seen and with no loop activity in between.
        if (ready)
            for (pa_stream* stream : s.streams)
                if (pa_operation* o = pa_stream_cork(stream, 0, nullptr, nullptr))
                    pa_operation_unref(o);
        pa_threaded_mainloop_unlock(s.loop);
        if (ready) {
            ok_ = true;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// True once each source has brought at least one sample, silence included. False at once when the
// constructor did not succeed.
bool PulseRecorder::wait_until_delivering(std::chrono::milliseconds limit) {
    State& s = *state_;
    if (!ok_)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pa_threaded_mainloop_lock(s.loop);
        const bool delivering =
            std::all_of(s.samples.begin(), s.samples.end(),
                        [](const std::vector<float>& samples) { return !samples.empty(); });
        pa_threaded_mainloop_unlock(s.loop);
        if (delivering)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends the recordings and returns a copy of what they collected. Calling it again is harmless: the
// stream list is then empty and the same samples come back.
std::vector<std::vector<float>> PulseRecorder::stop() {
    State& s = *state_;
    pa_threaded_mainloop_lock(s.loop);
    for (pa_stream* stream : s.streams) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    s.streams.clear();
    pa_threaded_mainloop_unlock(s.loop);
    // Read without the lock, since with the callbacks removed nothing appends any more.
    return s.samples;
}

PulseRecorder::~PulseRecorder() {
    State& s = *state_;
    if (!s.loop)
        return;
    // Takes the lock itself and releases any streams left, which has to come before the context
    // goes.
    stop();
    pa_threaded_mainloop_lock(s.loop);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    pa_threaded_mainloop_unlock(s.loop);
    pa_threaded_mainloop_stop(s.loop);
    pa_threaded_mainloop_free(s.loop);
}

} // namespace test_support
