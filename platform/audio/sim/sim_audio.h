// sim: an in-memory audio platform for tests. Virtual endpoints (ids, names, mix formats),
// scripted capture packets, injected failures per call, device loss, default changes and
// notifications, and virtual time for every wait.
//
// Virtual time: the clock moves only when the test says so (advance, run_for) or when every
// thread that the sim started is blocked in a sim wait while a test thread waits too; then it
// jumps to the earliest deadline. So a 5-second start wait or a run of 10 ms capture waits
// costs no real time and every step happens in a fixed order.
#pragma once

#include "platform/audio/audio_api.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio::sim {

// The calls whose answer a test can script.
enum class Call {
    co_initialize,
    create_enumerator,
    get_default_endpoint,
    get_device,
    get_id,
    get_friendly_name,
    activate,
    query_client2,
    set_client_properties,
    get_mix_format,
    initialize,
    set_event_handle,
    get_capture_client,
    start,
    stop,
    get_buffer,
    release_buffer,
    register_notification,
    create_event,
    spawn,
    enum_endpoints,
    get_count,
    item,
    activate_meter,
    get_peak_value,
    activate_session_manager,
    get_session_count,
    get_session,
    get_session_state,
    get_process_id,
};

// One scripted answer: the next matching calls answer hr (or succeed with no object).
struct Fault {
    Fault(Call call, HRESULT hr = hresult::e_fail, bool null_object = false, int times = 1,
          std::string thread = {})
        : call(call), hr(hr), null_object(null_object), times(times), thread(std::move(thread)) {}

    Call call;
    HRESULT hr;
    bool null_object;        // success with the out-pointer left null
    int times;               // how many matching calls; -1 for every one
    std::string thread;      // only on the thread with this name (empty: any thread)
    std::u16string endpoint; // only for calls on this endpoint (empty: any endpoint)
};

// What an Initialize call asked for.
struct InitializeCall {
    std::u16string device_id;
    bool raw = false;
    std::uint32_t stream_flags = 0;
    std::int64_t buffer_duration = 0;
    std::int64_t periodicity = 0;
    WaveFormat format;
};

// One GetBuffer answer.
struct Step {
    enum class Kind { packet, empty, error } kind = Kind::packet;
    std::vector<float> samples; // interleaved, in the delivered format
    std::uint32_t frames = 0;   // for silent packets (samples may be empty)
    std::uint32_t flags = 0;
    std::uint64_t qpc_position = 0;
    HRESULT hr = hresult::s_ok;

    static Step packet(std::vector<float> samples, std::uint32_t channels,
                       std::uint64_t qpc_position = 0, std::uint32_t flags = 0);
    static Step silent(std::uint32_t frames, std::uint64_t qpc_position = 0);
    static Step empty();
    static Step error(HRESULT hr);
};

// One audio session of a render endpoint.
struct Session {
    std::uint32_t process_id = 0;
    SessionState state = SessionState::active;
};

struct Endpoint {
    std::u16string id;
    DataFlow flow = DataFlow::capture;
    std::optional<std::u16string> friendly_name; // absent: reading it fails
    WaveFormat mix_format;
    // Decides each Initialize on this endpoint; absent: every format is accepted.
    std::function<HRESULT(const InitializeCall&)> on_initialize;
    // Its streams deliver silence themselves while nothing plays (as a PulseAudio monitor).
    bool delivers_silence = false;
};

class SimAudioPlatform : public AudioPlatform,
                         public std::enable_shared_from_this<SimAudioPlatform> {
  public:
    SimAudioPlatform();
    ~SimAudioPlatform() override;

    // ---- the world
    void add_endpoint(Endpoint endpoint);
    void set_default(DataFlow flow, Role role, const std::u16string& id);
    void set_default_all_roles(DataFlow flow, const std::u16string& id);
    void clear_default(DataFlow flow, Role role);
    // The endpoint goes away: its streams fail with AUDCLNT_E_DEVICE_INVALIDATED.
    void remove_endpoint(const std::u16string& id);
    // An endpoint that is not active is left out of enumerations (it is active when added).
    void set_active(const std::u16string& id, bool active);
    // What the endpoint's meter reads (0.0 when added).
    void set_peak(const std::u16string& id, float peak);
    // The audio sessions of a render endpoint.
    void set_sessions(const std::u16string& id, std::vector<Session> sessions);
    // Queues GetBuffer answers for the streams of an endpoint and wakes them.
    void push(const std::u16string& id, Step step);
    // Calls OnDefaultDeviceChanged of every registered client on the calling thread.
    void fire_default_changed(DataFlow flow, Role role);

    // ---- scripted failures
    void inject(Fault fault);
    // The next thread started waits before its body until release_held_thread().
    void hold_next_spawn();
    void release_held_thread();

    // ---- the clock
    void set_frequency(std::int64_t frequency, bool succeeds = true);
    void set_counter_fails(bool fails);
    std::uint64_t now_ns();
    void advance(std::uint64_t ns);
    // Lets virtual time run by ns, the sim's threads stepping through it, then settles.
    void run_for(std::uint64_t ns);
    // Waits (real time, bounded) until every sim thread is blocked in a sim wait or ended.
    bool settle();
    // Waits (real time, bounded) until every sim thread has ended.
    bool wait_threads_ended();

    // ---- what happened
    int calls(Call call);
    std::vector<InitializeCall> initialize_calls();
    std::vector<std::string> spawned_thread_names();
    int events_closed();
    int live_audio_clients();
    int open_apartments(); // successful co_initialize minus co_uninitialize
    int started_streams();

    // ---- AudioPlatform
    HRESULT co_initialize_mta() override;
    void co_uninitialize() override;
    HRESULT create_device_enumerator(std::shared_ptr<DeviceEnumerator>* out) override;
    bool query_performance_frequency(std::int64_t* out) override;
    bool query_performance_counter(std::int64_t* out) override;
    std::shared_ptr<AutoResetEvent> create_auto_reset_event() override;
    bool spawn_thread(const std::string& name, std::function<void()> body,
                      std::thread* out) override;

    // ---- for the sim's own objects
    struct State;
    State& state() { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

} // namespace platform::audio::sim
