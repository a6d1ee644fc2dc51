#include "platform/audio/pulse/pulse_audio.h"

#include "platform/audio/pulse/pulse_connection.h"
#include "platform/audio/pulse/pulse_devices.h"
#include "platform/audio/real_event.h"
#include "support/thread_name.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <sys/time.h>
#include <system_error>

namespace platform::audio::pulse {

namespace {

constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT kInvalidSize = static_cast<HRESULT>(0x88890009u);
constexpr pa_usec_t kPacketUsec = 10'000; // what a capture gets at a time, as from an engine
// What the server sends at a time: three packets. Each fragment wakes the server's and this
// program's threads, and a recording has no use for a latency of 10 ms.
constexpr pa_usec_t kFragmentUsec = 30'000;
constexpr pa_usec_t kHoldUsec = 2'000'000;               // see PulseAudioClient::initialize
constexpr std::uint64_t kStartWindowNs = 30'000'000'000; // see PulseAudioClient::gather
constexpr std::uint64_t kStartStepNs = 1'000'000;
// How often a capture asks the server where its stream stands (see gather): at the start,
// then now and then, since what it corrects changes only when the source's set-up does.
constexpr std::uint64_t kTimingAskNs = 2'000'000'000;

thread_local int t_apartment_depth = 0;

std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

WaveFormat wave_format(const pa_sample_spec& sample_format) {
    bool is_float =
        sample_format.format == PA_SAMPLE_FLOAT32LE || sample_format.format == PA_SAMPLE_FLOAT32BE;
    auto bits = static_cast<std::uint16_t>(pa_sample_size(&sample_format) * 8);
    return extensible_format(sample_format.rate, sample_format.channels, bits,
                             is_float ? kWaveFormatIeeeFloat : kWaveFormatPcm);
}

// PulseAudio's sample format for a requested format; false when it has no such format.
bool to_sample_format(const WaveFormat& format, pa_sample_spec* sample_format) {
    bool is_float = format.format_tag == kWaveFormatIeeeFloat ||
                    (format.format_tag == kWaveFormatExtensible &&
                     format.sub_format_data1 == kWaveFormatIeeeFloat);
    if (is_float && format.bits_per_sample == 32)
        sample_format->format = PA_SAMPLE_FLOAT32NE;
    else if (!is_float && format.bits_per_sample == 16)
        sample_format->format = PA_SAMPLE_S16NE;
    else if (!is_float && format.bits_per_sample == 24)
        sample_format->format = PA_SAMPLE_S24NE;
    else if (!is_float && format.bits_per_sample == 32)
        sample_format->format = PA_SAMPLE_S32NE;
    else
        return false;
    sample_format->rate = format.samples_per_sec;
    sample_format->channels = static_cast<std::uint8_t>(format.channels);
    return pa_sample_spec_valid(sample_format) != 0;
}

HRESULT stream_error(int error) {
    switch (error) {
    case PA_ERR_ACCESS:
        return hresult::e_accessdenied;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
        return hresult::audclnt_e_device_invalidated;
    case PA_ERR_INVALID:
    case PA_ERR_NOTSUPPORTED:
        return hresult::audclnt_e_unsupported_format;
    case PA_ERR_CONNECTIONTERMINATED:
        return hresult::audclnt_e_service_not_running;
    default:
        return hresult::e_fail;
    }
}

std::optional<DeviceInfo> device_info(PulseConnection& connection, DataFlow flow,
                                      const std::string& name) {
    return flow == DataFlow::capture ? connection.source_info(name) : connection.sink_info(name);
}

HRESULT missing_device(PulseConnection& connection) {
    return connection.is_ready() ? hresult::audclnt_e_device_invalidated
                                 : hresult::audclnt_e_service_not_running;
}

class PulseAudioClient;

class PulseCaptureClient : public CaptureClient {
  public:
    explicit PulseCaptureClient(std::shared_ptr<PulseAudioClient> client)
        : client_(std::move(client)) {}
    HRESULT get_buffer(const std::uint8_t** data, std::uint32_t* frames, std::uint32_t* flags,
                       std::uint64_t* qpc_position) override;
    HRESULT release_buffer(std::uint32_t frames) override;

  private:
    std::shared_ptr<PulseAudioClient> client_;
};

class PulseAudioClient2 : public AudioClient2 {
  public:
    explicit PulseAudioClient2(std::shared_ptr<PulseAudioClient> client)
        : client_(std::move(client)) {}
    // PulseAudio has no raw path to switch to; a stream without a role gets no filter.
    HRESULT set_client_properties(const AudioClientProperties&) override { return hresult::s_ok; }

  private:
    std::shared_ptr<PulseAudioClient> client_;
};

class PulseAudioClient : public AudioClient, public std::enable_shared_from_this<PulseAudioClient> {
  public:
    PulseAudioClient(std::shared_ptr<PulseConnection> connection, DataFlow flow, std::string device)
        : connection_(std::move(connection)), flow_(flow), device_(std::move(device)) {}

    ~PulseAudioClient() override {
        if (!stream_)
            return;
        MainLoopLock hold(connection_->loop());
        if (timing_query_) {
            // Its answer must not reach a client that is gone.
            pa_operation_cancel(timing_query_);
            pa_operation_unref(timing_query_);
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    HRESULT query_client2(std::shared_ptr<AudioClient2>* out) override {
        *out = std::make_shared<PulseAudioClient2>(shared_from_this());
        return hresult::s_ok;
    }

    HRESULT get_mix_format(WaveFormat* out) override {
        auto info = device_info(*connection_, flow_, device_);
        if (!info)
            return missing_device(*connection_);
        *out = wave_format(info->sample_spec);
        return hresult::s_ok;
    }

    HRESULT initialize(std::uint32_t, std::uint32_t stream_flags, std::int64_t buffer_duration,
                       std::int64_t, const WaveFormat& format) override {
        if (stream_)
            return kAlreadyInitialized;
        std::string source = device_;
        if (stream_flags & kStreamFlagsLoopback) {
            if (flow_ != DataFlow::render)
                return hresult::audclnt_e_wrong_endpoint_type;
            auto info = connection_->sink_info(device_);
            if (!info)
                return missing_device(*connection_);
            source = info->monitor_source;
        } else if (flow_ != DataFlow::capture) {
            return hresult::audclnt_e_wrong_endpoint_type;
        }
        pa_sample_spec sample_format{};
        if (!to_sample_format(format, &sample_format))
            return hresult::audclnt_e_unsupported_format;
        frame_size_ = pa_frame_size(&sample_format);
        rate_ = sample_format.rate;
        packet_frames_ =
            std::max<std::size_t>(pa_usec_to_bytes(kPacketUsec, &sample_format) / frame_size_, 1);

        pa_buffer_attr attributes;
        std::memset(&attributes, 0xFF, sizeof attributes); // (uint32_t)-1: server's choice
        attributes.fragsize =
            static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sample_format));
        // The most a record stream holds for its reader; beyond it the server throws away the
        // oldest audio. A capture thread that a busy machine keeps from running for longer
        // than the buffer asked for (100 ms) would lose audio there, and every later sample
        // would be taken for earlier than it was. The stream's latency follows the fragment
        // size, not this, so the server is let hold a few seconds.
        const pa_usec_t buffer_usec = buffer_duration > 0 ? buffer_duration / 10 : 100'000;
        attributes.maxlength = static_cast<std::uint32_t>(
            std::max({pa_usec_to_bytes(std::max(buffer_usec, kHoldUsec), &sample_format),
                      std::size_t{4} * attributes.fragsize}));
        // No automatic timing updates: the dates come from counting (see gather), and each
        // update is a round trip to the server ten times a second per stream.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

        if (!connection_->ensure_ready())
            return hresult::audclnt_e_service_not_running;
        {
            MainLoopLock hold(connection_->loop());
            stream_ = pa_stream_new(connection_->context(), "capture", &sample_format, nullptr);
            if (!stream_)
                return stream_error(pa_context_errno(connection_->context()));
            pa_stream_set_state_callback(stream_, &PulseAudioClient::on_state, this);
            pa_stream_set_read_callback(stream_, &PulseAudioClient::on_read, this);
            if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0)
                return stream_error(pa_context_errno(connection_->context()));
        }
        connection_->wait_until(
            [&] {
                auto state = stream_state_.load();
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kQueryLimit));
        MainLoopLock hold(connection_->loop());
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            return hresult::s_ok;
        HRESULT hr = PA_STREAM_IS_GOOD(state)
                         ? hresult::e_fail
                         : stream_error(pa_context_errno(connection_->context()));
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return hr;
    }

    HRESULT set_event_handle(std::shared_ptr<AutoResetEvent> event) override {
        if (!stream_)
            return hresult::audclnt_e_not_initialized;
        MainLoopLock hold(connection_->loop());
        event_ = std::move(event);
        return hresult::s_ok;
    }

    HRESULT get_capture_client(std::shared_ptr<CaptureClient>* out) override {
        *out = nullptr;
        if (!stream_)
            return hresult::audclnt_e_not_initialized;
        *out = std::make_shared<PulseCaptureClient>(shared_from_this());
        return hresult::s_ok;
    }

    // A monitor delivers the sink's silence too, for as long as the stream runs.
    bool delivers_silence() const override { return true; }

    HRESULT start() override { return cork(false); }
    HRESULT stop() override { return cork(true); }

    // GetBuffer: the next 10 ms packet, copied out so that no main-loop lock is held
    // afterwards. The server hands a record stream over in pieces of any size (a few samples
    // each when its source pushes small blocks); they are gathered here so that a capture
    // gets packets of 10 ms, as it would from an audio engine, and not hundreds of
    // slivers a second.
    HRESULT read(const std::uint8_t** data, std::uint32_t* frames, std::uint32_t*,
                 std::uint64_t* qpc_position) {
        if (!stream_)
            return hresult::audclnt_e_not_initialized;
        const std::size_t packet_bytes = packet_frames_ * frame_size_;
        // Nothing new from the server since the last look and less than a packet kept: empty,
        // without the main loop's lock or a call into the client library. A capture looks
        // every 10 ms, the server hands its audio over every 30 ms, and every such call costs
        // a system call or two.
        if (stream_state_.load() == PA_STREAM_READY && pending_.size() < packet_bytes &&
            !readable_.exchange(false))
            return hresult::audclnt_s_buffer_empty;
        MainLoopLock hold(connection_->loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            // A lost server takes every stream with it; otherwise the device went away.
            pa_context* context = connection_->context();
            bool server_lost = !context || pa_context_get_state(context) != PA_CONTEXT_READY;
            return server_lost ? hresult::audclnt_e_resources_invalidated
                               : hresult::audclnt_e_device_invalidated;
        }
        if (HRESULT hr = gather(); failed(hr))
            return hr;
        if (pending_.size() < packet_bytes)
            return hresult::audclnt_s_buffer_empty;
        buffer_.assign(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(packet_bytes));
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(packet_bytes));
        *data = buffer_.data();
        *frames = static_cast<std::uint32_t>(packet_frames_);
        *qpc_position = pending_ts_ / 100;
        if (pending_ts_ != 0)
            pending_ts_ += frames_duration_ns(packet_frames_);
        held_frames_ = *frames;
        return hresult::s_ok;
    }

    // Moves everything the server has for us into pending_, and dates its first sample.
    //
    // The date comes from counting: a stream's k-th frame was recorded at its start plus k
    // frame durations. The start is bounded by every read: what has been read by now was
    // recorded by now, so start <= read time - duration(frames read). The tightest bound of
    // the last 30 s (a read that came right after its data) is the estimate; taking it over
    // a sliding window lets it follow a device clock that runs a little fast or slow. The
    // window is long because on a busy machine there are stretches of seconds in which no
    // read comes right after its data: over a window of 2 s the dates then moved by
    // milliseconds at a time, and with them the way the echo canceller is handed the far
    // end against the microphone, which it takes for a new echo path to learn again.
    // The server's latency reports are no good for this: on a monitor they swing by tens of
    // milliseconds between timing updates, which would read as gaps in the stream.
    //
    // The bound holds only if some read comes right after its audio was recorded. A source
    // that holds audio for a while (a remapped or filtered source, a Bluetooth headset), or
    // hands it over in pieces that fill the stream's fragments only now and then, delivers
    // every piece late, and the stream would be dated late by that much (13-28 ms for a
    // remapped monitor). So the server is asked now and then where the stream stands (see
    // ask_timing): at that moment the source has written write_index bytes and holds its
    // latency's worth more, which dates the start directly. That date comes out late when the
    // answer is slow, never early, so the earliest over the same window counts; by how much
    // it is earlier than the bound comes off the bound. For a monitor the two agree: its
    // audio is dated when the sink mixes it.
    HRESULT gather() {
        std::size_t fresh_bytes = 0;
        for (;;) {
            const void* peeked = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &peeked, &bytes) < 0)
                return hresult::e_fail;
            if (bytes == 0)
                break;
            if (peeked) {
                const auto* begin = static_cast<const std::uint8_t*>(peeked);
                pending_.insert(pending_.end(), begin, begin + bytes);
            } else {
                pending_.insert(pending_.end(), bytes, 0); // a hole: that much silence
            }
            pa_stream_drop(stream_);
            fresh_bytes += bytes;
        }
        if (fresh_bytes == 0)
            return hresult::s_ok;
        const std::uint64_t now = monotonic_ns();
        received_bytes_ += fresh_bytes;
        const std::uint64_t received_frames = received_bytes_ / frame_size_;
        const std::uint64_t elapsed = frames_duration_ns(received_frames);
        start_bounds_.emplace_back(now, now > elapsed ? now - elapsed : 0);
        while (now - start_bounds_.front().first > kStartWindowNs)
            start_bounds_.pop_front();
        std::uint64_t start = start_bounds_.front().second;
        for (const auto& bound : start_bounds_)
            start = std::min(start, bound.second);
        start = held_back(now, start);
        ask_timing(now);
        // The estimate moves when a tighter bound comes or an old one leaves the window; the
        // dates follow it by at most kStartStepNs a read, so that they never jump (a jump
        // beyond 20 ms is a gap to the echo canceller, which then starts over).
        if (applied_start_ == 0 || start == 0)
            applied_start_ = start;
        else if (start > applied_start_)
            applied_start_ += std::min(start - applied_start_, kStartStepNs);
        else
            applied_start_ -= std::min(applied_start_ - start, kStartStepNs);
        const std::uint64_t first_pending = received_frames - pending_.size() / frame_size_;
        pending_ts_ = applied_start_ == 0 ? 0 : applied_start_ + frames_duration_ns(first_pending);
        return hresult::s_ok;
    }

    std::uint64_t frames_duration_ns(std::uint64_t frames) const {
        return frames / rate_ * 1'000'000'000ull + frames % rate_ * 1'000'000'000ull / rate_;
    }

    HRESULT release(std::uint32_t frames) {
        if (frames != held_frames_)
            return kInvalidSize;
        held_frames_ = 0;
        return hresult::s_ok;
    }

  private:
    // Asks the server (main-loop lock held) where the stream stands, once at the start and
    // then every kTimingAskNs, right after audio came (when a monitor's sink has just
    // written it): each answer is a round trip, and the stream asks for no updates itself.
    void ask_timing(std::uint64_t now) {
        if (timing_query_) {
            if (pa_operation_get_state(timing_query_) == PA_OPERATION_RUNNING)
                return;
            pa_operation_unref(timing_query_);
            timing_query_ = nullptr;
        }
        if (timing_asked_ns_ != 0 && now - timing_asked_ns_ < kTimingAskNs)
            return;
        timing_asked_ns_ = now;
        timing_query_ = pa_stream_update_timing_info(stream_, &PulseAudioClient::on_timing, this);
    }

    // The server's answer, on the main-loop thread: the start it implies, on our clock.
    static void on_timing(pa_stream* stream, int success, void* raw_self) {
        auto* self = static_cast<PulseAudioClient*>(raw_self);
        const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
        if (!timing || timing->write_index_corrupt || timing->write_index < 0)
            return;
        // The answer's moment is on the wall clock; it is at most a moment old.
        timeval wall{};
        gettimeofday(&wall, nullptr);
        const pa_usec_t age = pa_timeval_diff(&wall, &timing->timestamp);
        if (pa_timeval_cmp(&wall, &timing->timestamp) < 0 || age > 1'000'000)
            return;
        const std::uint64_t answered = monotonic_ns() - age * 1000;
        const std::uint64_t written =
            self->frames_duration_ns(static_cast<std::uint64_t>(timing->write_index) /
                                     self->frame_size_) +
            timing->source_usec * 1000;
        if (answered > written)
            self->answered_start_ = answered - written;
    }

    // The start bound less how late the bound has come out against the server's answers
    // over the window (see gather); main-loop lock held.
    std::uint64_t held_back(std::uint64_t now, std::uint64_t start) {
        if (answered_start_ != 0 && start != 0)
            lateness_.emplace_back(now, static_cast<std::int64_t>(start - answered_start_));
        answered_start_ = 0;
        while (!lateness_.empty() && now - lateness_.front().first > kStartWindowNs)
            lateness_.pop_front();
        if (start == 0)
            return start;
        // Answers later than the bound say nothing: they came slowly.
        std::int64_t late = 0;
        for (const auto& sample : lateness_)
            late = std::max(late, sample.second);
        return start - std::min<std::uint64_t>(start - 1, static_cast<std::uint64_t>(late));
    }

    static void on_state(pa_stream* stream, void* raw_self) {
        auto* self = static_cast<PulseAudioClient*>(raw_self);
        self->stream_state_.store(pa_stream_get_state(stream));
        self->connection_->notify_waiters();
        if (self->event_)
            self->event_->set(); // a failed stream is noticed at the next read
    }
    static void on_read(pa_stream*, std::size_t, void* raw_self) {
        auto* self = static_cast<PulseAudioClient*>(raw_self);
        self->readable_.store(true);
        if (self->event_)
            self->event_->set();
    }

    HRESULT cork(bool paused) {
        if (!stream_)
            return hresult::audclnt_e_not_initialized;
        MainLoopLock hold(connection_->loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return hresult::audclnt_e_device_invalidated;
        pa_operation* operation = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr);
        if (!operation)
            return hresult::e_fail;
        pa_operation_unref(operation);
        return hresult::s_ok;
    }

    std::shared_ptr<PulseConnection> connection_;
    DataFlow flow_;
    std::string device_;
    pa_stream* stream_ = nullptr;
    std::atomic<pa_stream_state_t> stream_state_{PA_STREAM_UNCONNECTED};
    std::atomic<bool> readable_{true};      // the server has handed over audio since the last look
    std::shared_ptr<AutoResetEvent> event_; // read by callbacks under the main-loop lock
    std::size_t frame_size_ = 4;
    std::uint32_t rate_ = 48000;
    std::size_t packet_frames_ = 480;
    std::vector<std::uint8_t> pending_; // whole and partial frames not yet handed out
    std::uint64_t pending_ts_ = 0;      // capture time of pending_'s first frame; 0 unknown
    std::uint64_t received_bytes_ = 0;  // everything read from the server so far
    std::deque<std::pair<std::uint64_t, std::uint64_t>> start_bounds_; // (read time, bound)
    std::uint64_t applied_start_ = 0; // the start the dates use, following the estimate
    // The server's answers (see gather), under the main-loop lock.
    pa_operation* timing_query_ = nullptr;
    std::uint64_t timing_asked_ns_ = 0;
    std::uint64_t answered_start_ = 0; // the start an answer implies, until gather takes it
    std::deque<std::pair<std::uint64_t, std::int64_t>> lateness_; // (read time, bound - answer)
    std::vector<std::uint8_t> buffer_;
    std::uint32_t held_frames_ = 0;
};

HRESULT PulseCaptureClient::get_buffer(const std::uint8_t** data, std::uint32_t* frames,
                                       std::uint32_t* flags, std::uint64_t* qpc_position) {
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    return client_->read(data, frames, flags, qpc_position);
}

HRESULT PulseCaptureClient::release_buffer(std::uint32_t frames) {
    return client_->release(frames);
}

class PulseDevice : public Device {
  public:
    PulseDevice(std::shared_ptr<PulseConnection> connection, std::shared_ptr<PeakMeters> meters,
                DataFlow flow, std::string name)
        : connection_(std::move(connection)), meters_(std::move(meters)), flow_(flow),
          name_(std::move(name)) {}

    HRESULT get_id(std::u16string* out) override {
        *out = to_utf16(name_);
        return hresult::s_ok;
    }
    HRESULT get_friendly_name(std::u16string* out) override {
        auto info = device_info(*connection_, flow_, name_);
        if (!info)
            return connection_->is_ready() ? hresult::e_notfound
                                           : hresult::audclnt_e_service_not_running;
        if (!info->has_description)
            return hresult::e_fail;
        *out = to_utf16(info->description);
        return hresult::s_ok;
    }
    HRESULT activate_audio_client(std::shared_ptr<AudioClient>* out) override {
        *out = nullptr;
        if (!device_info(*connection_, flow_, name_))
            return missing_device(*connection_);
        *out = std::make_shared<PulseAudioClient>(connection_, flow_, name_);
        return hresult::s_ok;
    }
    HRESULT activate_meter(std::shared_ptr<MeterInformation>* out) override {
        return pulse_activate_meter(meters_, flow_, name_, out);
    }
    HRESULT activate_session_manager(std::shared_ptr<SessionManager>* out) override {
        return pulse_activate_session_manager(*connection_, flow_, name_, out);
    }

  private:
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<PeakMeters> meters_;
    DataFlow flow_;
    std::string name_;
};

class PulseEnumerator : public DeviceEnumerator {
  public:
    PulseEnumerator(std::shared_ptr<PulseConnection> connection, std::shared_ptr<PeakMeters> meters)
        : connection_(std::move(connection)), meters_(std::move(meters)) {}

    HRESULT get_default_audio_endpoint(DataFlow flow, Role, std::shared_ptr<Device>* out) override {
        *out = nullptr;
        if (flow != DataFlow::render && flow != DataFlow::capture)
            return hresult::e_invalidarg;
        auto defaults = connection_->server_defaults();
        if (!defaults)
            return hresult::audclnt_e_service_not_running;
        const std::string& name = flow == DataFlow::render ? defaults->sink : defaults->source;
        auto info = name.empty() ? std::nullopt : device_info(*connection_, flow, name);
        // With no microphone left the server may make an output's monitor the default
        // source: that is no microphone, so there is no default capture endpoint.
        if (!info || info->is_monitor)
            return hresult::e_notfound;
        *out = std::make_shared<PulseDevice>(connection_, meters_, flow, name);
        return hresult::s_ok;
    }

    HRESULT get_device(const std::u16string& id, std::shared_ptr<Device>* out) override {
        *out = nullptr;
        std::string name = to_utf8(id);
        for (DataFlow flow : {DataFlow::capture, DataFlow::render}) {
            if (device_info(*connection_, flow, name)) {
                *out = std::make_shared<PulseDevice>(connection_, meters_, flow, name);
                return hresult::s_ok;
            }
        }
        return connection_->is_ready() ? hresult::e_notfound
                                       : hresult::audclnt_e_service_not_running;
    }

    HRESULT enum_audio_endpoints(DataFlow flow, std::uint32_t state_mask,
                                 std::shared_ptr<DeviceCollection>* out) override {
        return pulse_enum_endpoints(connection_, meters_, flow, state_mask, out);
    }

    HRESULT
    register_endpoint_notification_callback(std::shared_ptr<NotificationClient> client) override {
        if (!client)
            return hresult::e_pointer;
        return connection_->add_notification_client(std::move(client)) ? hresult::s_ok
                                                                       : hresult::e_fail;
    }

  private:
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<PeakMeters> meters_;
};

} // namespace

std::shared_ptr<Device> make_pulse_device(std::shared_ptr<PulseConnection> connection,
                                          std::shared_ptr<PeakMeters> meters, DataFlow flow,
                                          std::string name) {
    return std::make_shared<PulseDevice>(std::move(connection), std::move(meters), flow,
                                         std::move(name));
}

PulseAudioPlatform::PulseAudioPlatform(std::string client_name)
    : connection_(std::make_shared<PulseConnection>(std::move(client_name))),
      meters_(std::make_shared<PeakMeters>(connection_)) {}

std::optional<std::vector<pulse::RecordingProgram>> PulseAudioPlatform::microphone_programs() {
    return pulse::microphone_programs(*connection_);
}

PulseAudioPlatform::~PulseAudioPlatform() = default;

HRESULT PulseAudioPlatform::co_initialize_mta() {
    return t_apartment_depth++ == 0 ? hresult::s_ok : hresult::s_false;
}

void PulseAudioPlatform::co_uninitialize() {
    if (t_apartment_depth > 0)
        --t_apartment_depth;
}

HRESULT PulseAudioPlatform::create_device_enumerator(std::shared_ptr<DeviceEnumerator>* out) {
    *out = nullptr;
    if (!connection_->ensure_ready())
        return hresult::audclnt_e_service_not_running;
    *out = std::make_shared<PulseEnumerator>(connection_, meters_);
    return hresult::s_ok;
}

bool PulseAudioPlatform::query_performance_frequency(std::int64_t* out) {
    *out = 1'000'000'000;
    return true;
}

bool PulseAudioPlatform::query_performance_counter(std::int64_t* out) {
    *out = static_cast<std::int64_t>(monotonic_ns());
    return true;
}

std::shared_ptr<AutoResetEvent> PulseAudioPlatform::create_auto_reset_event() {
    return std::make_shared<RealAutoResetEvent>();
}

bool PulseAudioPlatform::spawn_thread(const std::string& name, std::function<void()> body,
                                      std::thread* out) {
    try {
        *out = std::thread([name, body = std::move(body)] {
            support::set_current_thread_name(name);
            body();
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace platform::audio::pulse
