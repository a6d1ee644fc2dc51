/*
 * Answers device, session and level requests by asking a PulseAudio server through a shared
 * PulseConnection. For a list, libpulse callbacks fill a ListQuery under the connection's wait
 * mutex, and the caller uses the entries once the end marker has come. Collections and sessions
 * built from such lists are snapshots, while a meter keeps a record stream open on a sink's
 * monitor between readings. Two locks are in play: the wait mutex guards query results, and the
 * main-loop lock guards the meters, their streams and the timer that closes idle ones.
 */
#include "platform/audio/pulse/pulse_devices.h"

#include "platform/audio/pulse/pulse_connection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::audio::pulse {

namespace {

// A meter unread for longer than this is closed. The timer looks about once per kReapPeriodUsec,
// so a meter last read at 0 s goes at roughly 5 to 6 s.
constexpr auto kMeterIdleLimit = std::chrono::seconds(5);
constexpr pa_usec_t kReapPeriodUsec = 1'000'000;
constexpr std::uint32_t kMeterRate = 100; // one peak per 10 ms

// A list query in flight: the entries so far and whether the end has come.
template <class Entry> struct ListQuery {
    // The callbacks get this struct as their user data and reach the wait mutex and the waiters
    // through it.
    PulseConnection* connection;
    std::vector<Entry> entries;
    bool done = false;
    // Set when the list ended with an error; the entries gathered before that are then thrown
    // away.
    bool failed = false;
};

// Called from the list callbacks while another thread waits for the same query, so the entries
// change only under the wait mutex.
template <class Entry> void add_entry(ListQuery<Entry>& query, Entry entry) {
    std::lock_guard<std::mutex> hold(query.connection->wait_mutex());
    query.entries.push_back(std::move(entry));
}

template <class Entry> void end_list(ListQuery<Entry>& query, bool failed) {
    {
        // Both flags change under one lock, so a waiter that sees done also sees the final value
        // of failed. The block ends before notify_waiters, which leaves the mutex free for the
        // waiter that wakes.
        std::lock_guard<std::mutex> hold(query.connection->wait_mutex());
        query.failed = failed;
        query.done = true;
    }
    query.connection->notify_waiters();
}

// Runs a list query: every entry, or nothing when it failed or did not end in time.
template <class Entry, class Issue>
std::optional<std::vector<Entry>> run_list(PulseConnection& connection, Issue issue) {
    // The callbacks get the address of this local, so it has to stay alive until none of them can
    // arrive any more.
    ListQuery<Entry> query{&connection, {}, false, false};
    if (!connection.run_operation([&](pa_context* context) { return issue(context, &query); },
                                  [&] { return query.done; }))
        return std::nullopt;
    // The flags are read again under the mutex, because an operation that ran to its end may still
    // have ended in an error: done and failed are then both true, and a partial list must not be
    // returned.
    std::lock_guard<std::mutex> wait_hold(connection.wait_mutex());
    if (!query.done || query.failed)
        return std::nullopt;
    return std::move(query.entries);
}

// The list callbacks: one call per entry, then one with eol (negative on failure).
template <class Info, class Entry, Entry (*Make)(const Info&)>
void on_list_entry(pa_context*, const Info* info, int eol, void* raw) {
    // Make is a template argument, so each pairing of info and entry type becomes a plain function
    // that libpulse can call. The raw pointer must be a ListQuery of the same Entry type; the cast
    // cannot check that.
    auto& query = *static_cast<ListQuery<Entry>*>(raw);
    if (eol == 0 && info) {
        add_entry(query, Make(*info));
        return;
    }
    end_list(query, eol < 0);
}

// The info and its strings belong to libpulse and last only for the callback, so the text is
// copied. A null string becomes an empty one, and has_description keeps a missing description
// apart from an empty one.
SourceEntry source_entry(const pa_source_info& info) {
    SourceEntry out;
    out.index = info.index;
    out.name = info.name ? info.name : "";
    out.has_description = info.description != nullptr;
    out.description = info.description ? info.description : "";
    // A source that is not a monitor carries PA_INVALID_INDEX here instead of the index of a sink.
    out.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return out;
}

SinkEntry sink_entry(const pa_sink_info& info) {
    SinkEntry out;
    out.index = info.index;
    out.name = info.name ? info.name : "";
    out.has_description = info.description != nullptr;
    out.description = info.description ? info.description : "";
    // An empty name stands for a sink without a monitor; PeakMeters::read refuses to meter such a
    // sink.
    out.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
    return out;
}

// Clients give their process ID as text, and 0 stands for unknown. The whole text must be a number
// that fits 32 bits: "1234" gives 1234, while "12a" and a missing property give 0.
std::uint32_t process_id(const pa_proplist* properties) {
    const char* text =
        properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text)
        return 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return (end && *end == '\0' && value <= 0xFFFFFFFFul) ? static_cast<std::uint32_t>(value) : 0;
}

std::string application_name(const pa_proplist* properties) {
    const char* text =
        properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_NAME) : nullptr;
    return text ? text : "";
}

// The application name stays empty here, because the sessions built from these entries report only
// a state and a process ID.
StreamEntry sink_input_entry(const pa_sink_input_info& info) {
    return StreamEntry{info.sink, info.corked != 0, process_id(info.proplist), {}};
}

StreamEntry source_output_entry(const pa_source_output_info& info) {
    return StreamEntry{info.source, info.corked != 0, process_id(info.proplist),
                       application_name(info.proplist)};
}

} // namespace

std::optional<std::vector<SourceEntry>> list_sources(PulseConnection& connection) {
    return run_list<SourceEntry>(connection, [](pa_context* context, ListQuery<SourceEntry>* q) {
        return pa_context_get_source_info_list(
            context, &on_list_entry<pa_source_info, SourceEntry, &source_entry>, q);
    });
}

std::optional<std::vector<SinkEntry>> list_sinks(PulseConnection& connection) {
    return run_list<SinkEntry>(connection, [](pa_context* context, ListQuery<SinkEntry>* q) {
        return pa_context_get_sink_info_list(
            context, &on_list_entry<pa_sink_info, SinkEntry, &sink_entry>, q);
    });
}

std::optional<std::vector<RecordingProgram>> microphone_programs(PulseConnection& connection) {
    // Both lists in one round trip.
    ListQuery<SourceEntry> sources{&connection, {}, false, false};
    // Both queries share one connection and one wait mutex, so a single lock below covers the two
    // results.
    ListQuery<StreamEntry> outputs{&connection, {}, false, false};
    if (!connection.run_operations(
            [&](pa_context* context) {
                return std::vector<pa_operation*>{
                    pa_context_get_source_info_list(
                        context, &on_list_entry<pa_source_info, SourceEntry, &source_entry>,
                        &sources),
                    pa_context_get_source_output_info_list(
                        context,
                        &on_list_entry<pa_source_output_info, StreamEntry, &source_output_entry>,
                        &outputs)};
            },
            [&] { return sources.done && outputs.done; }))
        return std::nullopt;
    // Both lists must be complete. Without the sources, a recording of a monitor could not be told
    // from a recording of a microphone.
    std::lock_guard<std::mutex> wait_hold(connection.wait_mutex());
    if (!sources.done || sources.failed || !outputs.done || outputs.failed)
        return std::nullopt;
    std::vector<RecordingProgram> programs;
    for (const StreamEntry& output : outputs.entries) {
        // A corked stream is paused and records nothing. Without a process ID the program could
        // not be named or told apart from others.
        if (output.corked || output.process_id == 0)
            continue;
        // An output carries just the index of its source. If the source is not in the list, for
        // example because it went away between the two answers, the output is skipped.
        auto source =
            std::find_if(sources.entries.begin(), sources.entries.end(),
                         [&](const SourceEntry& s) { return s.index == output.device_index; });
        if (source == sources.entries.end() || source->is_monitor)
            continue;
        // A program with several record streams is listed once, under the name of its first
        // accepted stream. Outputs of processes 40, 41 and 40 give two entries, 40 and 41.
        if (std::none_of(programs.begin(), programs.end(), [&](const RecordingProgram& p) {
                return p.process_id == output.process_id;
            }))
            programs.push_back({output.process_id, output.application_name});
    }
    return programs;
}

// ---- meters

struct PeakMeters::Meter {
    std::string sink;
    pa_stream* stream = nullptr;
    float peak = 0.0f; // highest since the last reading
    std::chrono::steady_clock::time_point last_read;

    // Must run with the main-loop lock held or on the loop thread, as it calls into libpulse. The
    // callback is removed first, so that on_read cannot be called with a pointer to a meter that
    // is being destroyed.
    ~Meter() {
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // Runs on the main-loop thread, which holds the loop lock during callbacks; read() takes the
    // same lock, so peak needs no guard of its own. It drains the stream and keeps the largest
    // magnitude: samples 0.3 and -0.7 raise a peak of 0.5 to 0.7.
    static void on_read(pa_stream* stream, std::size_t, void* raw) {
        auto* meter = static_cast<Meter*>(raw);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            // Zero bytes means that there is nothing to read, and pa_stream_drop must not be
            // called then.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // Null data with a byte count above zero is a hole in the recording. It has no samples
            // to look at but must still be dropped, or the loop would meet it again and again.
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                for (std::size_t i = 0; i < bytes / sizeof(float); ++i)
                    meter->peak = std::max(meter->peak, std::fabs(samples[i]));
            }
            pa_stream_drop(stream);
        }
    }
};

PeakMeters::PeakMeters(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

// The meters are cleared here, under the loop lock, rather than by the later destruction of the
// members. The timer holds a raw pointer to this object, so it must be freed before the object
// goes; reaper_ is null when on_reap has already stopped it.
PeakMeters::~PeakMeters() {
    if (!connection_->loop())
        return;
    MainLoopLock hold(connection_->loop());
    meters_.clear();
    if (reaper_)
        pa_threaded_mainloop_get_api(connection_->loop())->time_free(reaper_);
}

// Runs on the main-loop thread: closes the meters nobody reads, and stops when none is left.
void PeakMeters::on_reap(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* raw) {
    auto* self = static_cast<PeakMeters*>(raw);
    self->reap_locked();
    if (self->meters_.empty()) {
        api->time_free(event);
        // Tells read() to make a new timer with the next meter, and keeps the destructor from
        // freeing this one twice.
        self->reaper_ = nullptr;
        return;
    }
    // A libpulse time event fires once per arming, so each run sets the next absolute time itself.
    timeval next{};
    pa_timeval_add(pa_gettimeofday(&next), kReapPeriodUsec);
    api->time_restart(event, &next);
}

// The caller holds the loop lock or runs on the loop thread. Besides idle meters this drops those
// whose stream has failed or ended, so that the next reading opens a fresh stream.
void PeakMeters::reap_locked() {
    auto now = std::chrono::steady_clock::now();
    std::erase_if(meters_, [&](const std::unique_ptr<Meter>& meter) {
        return now - meter->last_read > kMeterIdleLimit ||
               !PA_STREAM_IS_GOOD(pa_stream_get_state(meter->stream));
    });
}

// Looks the sink up on every call, so a sink that has gone is reported even while its meter still
// exists. The first reading opens the stream and answers 0.0; later ones answer the peak gathered
// since the reading before.
HRESULT PeakMeters::read(const std::string& sink_name, float* out) {
    *out = 0.0f;
    if (!connection_->ensure_ready())
        return hresult::audclnt_e_service_not_running;
    // Fetched before the loop lock is taken, since the answers arrive through callbacks on the
    // loop thread.
    auto sinks = list_sinks(*connection_);
    if (!sinks)
        return hresult::audclnt_e_service_not_running;
    auto sink = std::find_if(sinks->begin(), sinks->end(),
                             [&](const SinkEntry& entry) { return entry.name == sink_name; });
    if (sink == sinks->end() || sink->monitor_source.empty())
        return hresult::audclnt_e_device_invalidated;

    MainLoopLock hold(connection_->loop());
    // Done before the search, so a meter with a dead stream is never found and read.
    reap_locked();
    auto found = std::find_if(meters_.begin(), meters_.end(),
                              [&](const auto& meter) { return meter->sink == sink_name; });
    if (found != meters_.end()) {
        // The answer is capped at 1.0, so a peak of 1.2 reads as 1.0. Resetting the peak starts a
        // new interval, and the new last_read puts off closing.
        Meter& meter = **found;
        *out = std::min(meter.peak, 1.0f);
        meter.peak = 0.0f;
        meter.last_read = std::chrono::steady_clock::now();
        return hresult::s_ok;
    }

    // The loop lock was not held during the list query, so the context may have gone since
    // ensure_ready.
    if (!connection_->context())
        return hresult::audclnt_e_service_not_running;
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kMeterRate, 1};
    pa_buffer_attr attributes;
    // All bits set makes each field the value with which libpulse asks for the server's default.
    // Only fragsize is then chosen: one mono float, 4 bytes, which at 100 samples a second asks
    // for delivery every 10 ms.
    std::memset(&attributes, 0xFF, sizeof attributes);
    attributes.fragsize = sizeof(float);
    // Declared after the lock, so on an early return the meter is destroyed while the lock is
    // still held.
    auto meter = std::make_unique<Meter>();
    meter->sink = sink_name;
    meter->last_read = std::chrono::steady_clock::now();
    meter->stream = pa_stream_new(connection_->context(), "peak meter", &format, nullptr);
    if (!meter->stream)
        return hresult::e_fail;
    // The callback keeps a raw pointer. It stays valid when meters_ grows, because the vector
    // moves the unique_ptr and not the Meter itself.
    pa_stream_set_read_callback(meter->stream, &Meter::on_read, meter.get());
    // PA_STREAM_DONT_MOVE ties the stream to this monitor; the server may not move it to another
    // source, whose level would then pass for this sink's.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(meter->stream, sink->monitor_source.c_str(), &attributes, flags) <
        0)
        return hresult::e_fail;
    meters_.push_back(std::move(meter));
    // One timer serves all meters. It may still be running although the reap above has just
    // removed the last meter, and is then kept.
    if (!reaper_) {
        timeval first{};
        pa_timeval_add(pa_gettimeofday(&first), kReapPeriodUsec);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
        reaper_ = api->time_new(api, &first, &PeakMeters::on_reap, this);
    }
    return hresult::s_ok; // the stream has read nothing yet: 0.0
}

// ---- device operations

namespace {

// A fixed list of devices made at enumeration; devices that come or go later do not change it.
class PulseCollection : public DeviceCollection {
  public:
    explicit PulseCollection(std::vector<std::shared_ptr<Device>> devices)
        : devices_(std::move(devices)) {}
    HRESULT get_count(std::uint32_t* out) override {
        *out = static_cast<std::uint32_t>(devices_.size());
        return hresult::s_ok;
    }
    HRESULT item(std::uint32_t index, std::shared_ptr<Device>* out) override {
        *out = index < devices_.size() ? devices_[index] : nullptr;
        return *out ? hresult::s_ok : hresult::e_invalidarg;
    }

  private:
    std::vector<std::shared_ptr<Device>> devices_;
};

// Holds no level of its own. Two of these for one sink share one stream and one peak, so a reading
// through either starts a new interval for both.
class PulseMeter : public MeterInformation {
  public:
    PulseMeter(std::shared_ptr<PeakMeters> meters, std::string sink)
        : meters_(std::move(meters)), sink_(std::move(sink)) {}
    HRESULT get_peak_value(float* out) override { return meters_->read(sink_, out); }

  private:
    std::shared_ptr<PeakMeters> meters_;
    std::string sink_;
};

// Answers from a copy of the stream entry. A stream corked later still reads as active here until
// a new session manager is activated.
class PulseSession : public SessionControl {
  public:
    explicit PulseSession(StreamEntry stream) : stream_(stream) {}
    HRESULT get_state(SessionState* out) override {
        *out = stream_.corked ? SessionState::inactive : SessionState::active;
        return hresult::s_ok;
    }
    HRESULT get_process_id(std::uint32_t* out) override {
        *out = stream_.process_id;
        return hresult::s_ok;
    }

  private:
    StreamEntry stream_;
};

class PulseSessionManager : public SessionManager {
  public:
    explicit PulseSessionManager(std::vector<StreamEntry> streams) : streams_(std::move(streams)) {}
    HRESULT get_session_count(std::int32_t* out) override {
        *out = static_cast<std::int32_t>(streams_.size());
        return hresult::s_ok;
    }
    HRESULT get_session(std::int32_t index, std::shared_ptr<SessionControl>* out) override {
        *out = nullptr;
        if (index < 0 || static_cast<std::size_t>(index) >= streams_.size())
            return hresult::e_invalidarg;
        *out = std::make_shared<PulseSession>(streams_[index]);
        return hresult::s_ok;
    }

  private:
    std::vector<StreamEntry> streams_;
};

// Picks the answer for a failed query: e_fail if the connection is still ready, as after a refused
// list, and otherwise audclnt_e_service_not_running.
HRESULT server_gone(PulseConnection& connection) {
    return connection.is_ready() ? hresult::e_fail : hresult::audclnt_e_service_not_running;
}

} // namespace

HRESULT pulse_enum_endpoints(std::shared_ptr<PulseConnection> connection,
                             std::shared_ptr<PeakMeters> meters, DataFlow flow,
                             std::uint32_t state_mask, std::shared_ptr<DeviceCollection>* out) {
    *out = nullptr;
    std::vector<std::shared_ptr<Device>> devices;
    // Every device the server lists is active.
    bool wants_active = (state_mask & kDeviceStateActive) != 0;
    // The lists are fetched even when the mask leaves out active devices, so a lost server is
    // still reported instead of an empty collection. For DataFlow::all the sources come first, and
    // a failure in either list discards both.
    if (flow == DataFlow::capture || flow == DataFlow::all) {
        auto sources = list_sources(*connection);
        if (!sources)
            return server_gone(*connection);
        for (const SourceEntry& source : *sources)
            if (wants_active && !source.is_monitor)
                devices.push_back(
                    make_pulse_device(connection, meters, DataFlow::capture, source.name));
    }
    if (flow == DataFlow::render || flow == DataFlow::all) {
        auto sinks = list_sinks(*connection);
        if (!sinks)
            return server_gone(*connection);
        for (const SinkEntry& sink : *sinks)
            if (wants_active)
                devices.push_back(
                    make_pulse_device(connection, meters, DataFlow::render, sink.name));
    }
    *out = std::make_shared<PulseCollection>(std::move(devices));
    return hresult::s_ok;
}

// Does not ask the server, so a sink name that does not exist is noticed at the first reading.
HRESULT pulse_activate_meter(std::shared_ptr<PeakMeters> meters, DataFlow flow,
                             const std::string& name, std::shared_ptr<MeterInformation>* out) {
    *out = nullptr;
    // Only outputs are metered: a source's level is what its capture delivers.
    if (flow != DataFlow::render)
        return hresult::e_nointerface;
    *out = std::make_shared<PulseMeter>(std::move(meters), name);
    return hresult::s_ok;
}

HRESULT pulse_activate_session_manager(PulseConnection& connection, DataFlow flow,
                                       const std::string& name,
                                       std::shared_ptr<SessionManager>* out) {
    *out = nullptr;
    if (flow != DataFlow::render)
        return hresult::e_nointerface;
    // The sinks (for this one's index) and the playback streams in one round trip.
    ListQuery<SinkEntry> sinks{&connection, {}, false, false};
    ListQuery<StreamEntry> inputs{&connection, {}, false, false};
    if (!connection.run_operations(
            [&](pa_context* context) {
                return std::vector<pa_operation*>{
                    pa_context_get_sink_info_list(
                        context, &on_list_entry<pa_sink_info, SinkEntry, &sink_entry>, &sinks),
                    pa_context_get_sink_input_info_list(
                        context, &on_list_entry<pa_sink_input_info, StreamEntry, &sink_input_entry>,
                        &inputs)};
            },
            [&] { return sinks.done && inputs.done; }))
        return server_gone(connection);
    // The locals above were filled by callbacks under this mutex, and it is held until the
    // filtered copy has been made.
    std::lock_guard<std::mutex> wait_hold(connection.wait_mutex());
    if (!sinks.done || sinks.failed || !inputs.done || inputs.failed)
        return server_gone(connection);
    // Streams name their sink by index while the caller knows it by name, so the name is turned
    // into an index first. With the wanted sink at index 3, inputs on 3, 5 and 3 give two
    // sessions.
    auto sink = std::find_if(sinks.entries.begin(), sinks.entries.end(),
                             [&](const SinkEntry& entry) { return entry.name == name; });
    if (sink == sinks.entries.end())
        return hresult::audclnt_e_device_invalidated;
    std::vector<StreamEntry> mine;
    for (const StreamEntry& input : inputs.entries)
        if (input.device_index == sink->index)
            mine.push_back(input);
    *out = std::make_shared<PulseSessionManager>(std::move(mine));
    return hresult::s_ok;
}

} // namespace platform::audio::pulse
