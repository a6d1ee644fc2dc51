/*
 * Plays an audio platform from scripted endpoints, faults and a simulated clock, so that threads
 * and timeouts can be tested without real devices. One State, guarded by one mutex, holds
 * everything the objects share, and one condition variable announces its changes. Time stands
 * still until a test moves it, or until a test thread waits and every thread started through
 * spawn_thread is blocked; it then jumps to the nearest deadline. Packets pushed to an endpoint
 * wake the events of its started clients, which fetch them one at a time. The mutex is not
 * recursive: callbacks into test code run without it, and helpers ending in _locked expect it to
 * be held.
 */
#include "platform/audio/sim/sim_audio.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace platform::audio::sim {

namespace {

// Set by spawn_thread and empty on other threads. A fault that names a thread is compared with it.
thread_local std::string t_thread_name;
// True on threads made by spawn_thread. The clock treats the other threads as test threads, whose
// waiting allows time to move.
thread_local bool t_managed = false;
thread_local int t_apartment_depth = 0;

// Real time, not simulated: the longest that settle and wait_threads_ended block before they give
// up.
constexpr auto kSettleLimit = std::chrono::seconds(20);
constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT kInvalidSize = static_cast<HRESULT>(0x88890009u);

} // namespace

class SimEvent;

// One blocked call of State::wait. It lives on the waiting thread's stack and is listed in
// State::waiters for just as long; the deadline is an absolute simulated time in nanoseconds.
struct Waiter {
    SimEvent* event;
    std::uint64_t deadline;
    bool managed;
};

// Shared by the platform, devices, clients and meters, so it outlives the removal of its endpoint.
// present turns false on removal and makes capture fail, while active only decides whether the
// endpoint is enumerated.
struct EndpointState {
    Endpoint endpoint;
    bool present = true;
    bool active = true;
    float peak = 0.0f;
    std::vector<Session> sessions;
    std::deque<Step> queue;
    // Weak, so that a started stream does not keep its event alive. Expired entries stay in the
    // list and are skipped when waking.
    std::vector<std::weak_ptr<AutoResetEvent>> listeners;
};

struct SimAudioPlatform::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t now = 1'000'000'000'000ull; // 1000 s: far from 0, which means "no position"
    std::int64_t frequency = 10'000'000;
    bool frequency_ok = true;
    bool counter_fails = false;

    // Counts spawned threads from before they start until their body has returned.
    int managed_alive = 0;
    // Threads stopped before their body by hold_next_spawn; they count as blocked.
    int held = 0;
    bool hold_next = false;
    // A count and not a flag, so a release given before the thread has reached its stop is not
    // lost.
    int releases = 0;
    std::vector<Waiter*> waiters;

    std::map<std::u16string, std::shared_ptr<EndpointState>> endpoints;
    std::vector<std::u16string> endpoint_order; // enumeration order: the order of adding
    std::map<std::pair<DataFlow, Role>, std::u16string> defaults;
    std::vector<std::shared_ptr<NotificationClient>> clients;

    std::vector<Fault> faults;
    std::map<Call, int> counts;
    std::vector<InitializeCall> initialize_calls;
    std::vector<std::string> spawned;
    int events_closed = 0;
    int live_clients = 0;
    int open_apartments = 0;
    int started_streams = 0;

    // Counts the call and answers the scripted fault for it, if any (lock held).
    std::optional<Fault> take_fault(Call call, const std::u16string& endpoint = {}) {
        // Counted before the faults are searched, so calls that are made to fail count too.
        ++counts[call];
        // The first match in the order of injection wins. A positive times is used up and a
        // negative one never ends: with times 2, the first two matching calls get the fault and
        // the third goes through.
        for (auto& fault : faults) {
            if (fault.call != call || fault.times == 0)
                continue;
            if (!fault.thread.empty() && fault.thread != t_thread_name)
                continue;
            // Call sites that pass no endpoint compare as empty here, so a fault tied to an
            // endpoint never matches them; Call::start is one of these.
            if (!fault.endpoint.empty() && fault.endpoint != endpoint)
                continue;
            if (fault.times > 0)
                --fault.times;
            return fault;
        }
        return std::nullopt;
    }

    // For callers that do not hold the mutex. Those that do must use take_fault, since locking
    // again would hang.
    std::optional<Fault> fault(Call call, const std::u16string& endpoint = {}) {
        std::lock_guard<std::mutex> hold(mutex);
        return take_fault(call, endpoint);
    }

    bool quiescent() const;
    bool try_auto_advance();
    std::uint32_t wait(SimEvent* event, std::uint64_t timeout_ns);
};

// An auto-reset event whose waits run on the simulated clock. The flag is cleared by the one
// waiter that takes it, in State::wait.
class SimEvent : public AutoResetEvent {
  public:
    explicit SimEvent(SimAudioPlatform::State& state) : state_(state) {}

    bool set() override {
        std::lock_guard<std::mutex> hold(state_.mutex);
        signalled = true;
        // All waiters of all events sleep on the same condition variable, so every one is woken
        // and checks its own event.
        state_.changed.notify_all();
        return true;
    }
    std::uint32_t wait(std::uint32_t timeout_ms) override {
        // Milliseconds become nanoseconds in 64 bits: the largest timeout, 4,294,967,295 ms, is
        // about 4.3e15 ns and fits easily.
        return state_.wait(this, std::uint64_t{timeout_ms} * 1'000'000ull);
    }
    // Later waits fail with kWaitFailed. A wait already under way is not woken by closing and ends
    // by signal or timeout.
    bool close() override {
        std::lock_guard<std::mutex> hold(state_.mutex);
        closed = true;
        ++state_.events_closed;
        return true;
    }

    bool signalled = false; // guarded by the state's mutex
    bool closed = false;

  private:
    // A plain reference: the event does not keep the platform alive and must not be used after it.
    SimAudioPlatform::State& state_;
};

// Every thread the sim started is held, or waits on an unset event whose deadline lies ahead.
bool SimAudioPlatform::State::quiescent() const {
    // A waiter that is signalled or due counts as running even if it has not woken yet. With two
    // threads alive, one held and one waiting for a later deadline, 2 >= 2 is quiescent; signal
    // that event and it is 1 >= 2, which is not. The caller holds the mutex.
    int blocked = held;
    for (const Waiter* waiter : waiters)
        if (waiter->managed && !waiter->event->signalled && waiter->deadline > now)
            ++blocked;
    return blocked >= managed_alive;
}

// Moves the clock to the next deadline when nothing can happen before it: a test thread
// waits, and every sim thread is blocked.
bool SimAudioPlatform::State::try_auto_advance() {
    bool test_thread_waits = false;
    for (const Waiter* waiter : waiters) {
        if (waiter->managed)
            continue;
        // This test thread is about to wake, and time must not move on before it has.
        if (waiter->event->signalled || waiter->deadline <= now)
            return false;
        test_thread_waits = true;
    }
    // A spawned thread that is still working might set an event or start a shorter wait, so the
    // clock stays where it is.
    if (!test_thread_waits || !quiescent())
        return false;
    // The nearest deadline of any waiter, not that of the test thread. If a test waits 50 ms and a
    // sim thread 10 ms, the clock moves by 10 ms, the sim thread runs, and the next jump is worked
    // out anew.
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const Waiter* waiter : waiters)
        next = std::min(next, waiter->deadline);
    if (next <= now)
        return false;
    now = next;
    changed.notify_all();
    return true;
}

// The common path of all event waits. The mutex is held from the checks to the sleep, so a signal
// cannot slip in between and be missed.
std::uint32_t SimAudioPlatform::State::wait(SimEvent* event, std::uint64_t timeout_ns) {
    std::unique_lock<std::mutex> lock(mutex);
    if (event->closed)
        return kWaitFailed;
    Waiter self{event, now + timeout_ns, t_managed};
    waiters.push_back(&self);
    // This thread now counts as blocked, which may be what settle or another waiter needs to go
    // on.
    changed.notify_all();
    std::uint32_t result;
    for (;;) {
        // Checked before the deadline, so an event that is set at the very moment of the timeout
        // counts as signalled. With a timeout of 0 the call is a plain poll.
        if (event->signalled) {
            event->signalled = false;
            result = kWaitObject0;
            break;
        }
        if (now >= self.deadline) {
            result = kWaitTimeout;
            break;
        }
        // The jump may have reached this waiter's own deadline, so the checks are repeated before
        // sleeping.
        if (try_auto_advance())
            continue;
        changed.wait(lock);
    }
    // self is on this stack, so it must leave the list before the function returns.
    waiters.erase(std::find(waiters.begin(), waiters.end(), &self));
    // A signalled or due test waiter holds the clock back, so the others are told to try again
    // once it has left.
    changed.notify_all();
    return result;
}

Step Step::packet(std::vector<float> samples, std::uint32_t channels, std::uint64_t qpc_position,
                  std::uint32_t flags) {
    Step step;
    // Worked out before the samples are moved away. 960 samples on 2 channels give 480 frames; a
    // channel count of 0 is taken as 1 to avoid dividing by zero.
    step.frames = static_cast<std::uint32_t>(samples.size() / std::max<std::uint32_t>(channels, 1));
    step.samples = std::move(samples);
    step.qpc_position = qpc_position;
    step.flags = flags;
    return step;
}

// Has a length but no samples, so get_buffer hands out a null pointer along with the silent flag.
Step Step::silent(std::uint32_t frames, std::uint64_t qpc_position) {
    Step step;
    step.frames = frames;
    step.flags = kBufferFlagsSilent;
    step.qpc_position = qpc_position;
    return step;
}

// Makes one get_buffer succeed with 0 frames, unlike an empty queue, which answers
// audclnt_s_buffer_empty.
Step Step::empty() {
    Step step;
    step.kind = Kind::empty;
    return step;
}

// Makes one get_buffer fail with hr; the step is then gone and the next call goes on with the
// queue.
Step Step::error(HRESULT hr) {
    Step step;
    step.kind = Kind::error;
    step.hr = hr;
    return step;
}

namespace {

using State = SimAudioPlatform::State;

// Answers a scripted fault: its HRESULT, or success with no object.
HRESULT fault_answer(const Fault& fault) {
    // For methods that hand out an object. They set their out pointer to null first, so success
    // with null_object leaves the caller with a null pointer.
    return fault.null_object ? hresult::s_ok : fault.hr;
}

class SimAudioClient;

// Holds the packet last handed out and shares ownership of its client, so the client counts as
// live until this object has gone too.
class SimCaptureClient : public CaptureClient {
  public:
    explicit SimCaptureClient(std::shared_ptr<SimAudioClient> client)
        : client_(std::move(client)) {}
    HRESULT get_buffer(const std::uint8_t** data, std::uint32_t* frames, std::uint32_t* flags,
                       std::uint64_t* qpc_position) override;
    HRESULT release_buffer(std::uint32_t frames) override;

  private:
    std::shared_ptr<SimAudioClient> client_;
    // Owns the memory behind the pointer from get_buffer. The next packet replaces it, after which
    // the old pointer is no longer valid.
    Step current_;
    bool holding_ = false;
};

class SimAudioClient : public AudioClient, public std::enable_shared_from_this<SimAudioClient> {
  public:
    SimAudioClient(std::shared_ptr<SimAudioPlatform> owner, std::shared_ptr<EndpointState> endpoint)
        : owner_(std::move(owner)), state_(owner_->state()), endpoint_(std::move(endpoint)) {}
    ~SimAudioClient() override {
        std::lock_guard<std::mutex> hold(state_.mutex);
        // Balances the increment in SimDevice::activate_audio_client; the constructor does not
        // count.
        --state_.live_clients;
    }

    HRESULT query_client2(std::shared_ptr<AudioClient2>* out) override;
    bool delivers_silence() const override { return endpoint_->endpoint.delivers_silence; }
    HRESULT get_mix_format(WaveFormat* out) override {
        if (auto fault = state_.fault(Call::get_mix_format))
            return fault->hr;
        *out = endpoint_->endpoint.mix_format;
        return hresult::s_ok;
    }
    HRESULT initialize(std::uint32_t, std::uint32_t stream_flags, std::int64_t buffer_duration,
                       std::int64_t periodicity, const WaveFormat& format) override {
        // Recorded before any check, so failed attempts appear in initialize_calls too, with the
        // raw setting as it was at that time.
        InitializeCall call{endpoint_->endpoint.id, raw_,        stream_flags,
                            buffer_duration,        periodicity, format};
        {
            std::lock_guard<std::mutex> hold(state_.mutex);
            state_.initialize_calls.push_back(call);
            if (auto fault = state_.take_fault(Call::initialize))
                return fault->hr;
        }
        if (initialized_)
            return kAlreadyInitialized;
        if (endpoint_->endpoint.on_initialize) {
            // Called without the mutex, so the test's function may call the platform. A failure
            // leaves the client uninitialized, and the caller can try again with another format.
            HRESULT hr = endpoint_->endpoint.on_initialize(call);
            if (failed(hr))
                return hr;
        }
        initialized_ = true;
        return hresult::s_ok;
    }
    HRESULT set_event_handle(std::shared_ptr<AutoResetEvent> event) override {
        if (auto fault = state_.fault(Call::set_event_handle))
            return fault->hr;
        if (!initialized_)
            return hresult::audclnt_e_not_initialized;
        event_ = std::move(event);
        return hresult::s_ok;
    }
    HRESULT get_capture_client(std::shared_ptr<CaptureClient>* out) override {
        *out = nullptr;
        if (auto fault = state_.fault(Call::get_capture_client))
            return fault_answer(*fault);
        if (!initialized_)
            return hresult::audclnt_e_not_initialized;
        *out = std::make_shared<SimCaptureClient>(shared_from_this());
        return hresult::s_ok;
    }
    HRESULT start() override {
        std::lock_guard<std::mutex> hold(state_.mutex);
        if (auto fault = state_.take_fault(Call::start))
            return fault->hr;
        ++state_.started_streams;
        if (event_) {
            // From here on, pushes to the endpoint and its removal signal this event. A client
            // without an event has to poll get_buffer.
            endpoint_->listeners.push_back(event_);
            // Packets queued before the start, or a removal before it, found no listener for this
            // client. Without this signal its reader would sleep until its timeout although there
            // is something to fetch.
            if (!endpoint_->queue.empty() || !endpoint_->present)
                wake_locked();
        }
        return hresult::s_ok;
    }
    // Leaves the event among the listeners and started_streams as it is; that number counts
    // successful starts, not running streams.
    HRESULT stop() override {
        if (auto fault = state_.fault(Call::stop))
            return fault->hr;
        return hresult::s_ok;
    }

    // Affects what later initialize calls record, so the properties have to be set before
    // initializing.
    void set_raw() { raw_ = true; }
    // Signals this client's event (the state's lock is held).
    void wake_locked() {
        // Sets the flag directly, as SimEvent::set would lock the mutex a second time. A null
        // event or one of another type is passed over.
        if (auto* event = dynamic_cast<SimEvent*>(event_.get())) {
            event->signalled = true;
            state_.changed.notify_all();
        }
    }

    // Must stay declared before state_, which the constructor takes from it. It also keeps the
    // State alive for as long as the reference is used.
    std::shared_ptr<SimAudioPlatform> owner_;
    State& state_;
    std::shared_ptr<EndpointState> endpoint_;

  private:
    bool raw_ = false;
    bool initialized_ = false;
    std::shared_ptr<AutoResetEvent> event_;
};

class SimAudioClient2 : public AudioClient2 {
  public:
    explicit SimAudioClient2(std::shared_ptr<SimAudioClient> client) : client_(std::move(client)) {}
    HRESULT set_client_properties(const AudioClientProperties& properties) override {
        if (auto fault = client_->state_.fault(Call::set_client_properties))
            return fault->hr;
        if (properties.options & kStreamOptionsRaw)
            client_->set_raw();
        return hresult::s_ok;
    }

  private:
    std::shared_ptr<SimAudioClient> client_;
};

HRESULT SimAudioClient::query_client2(std::shared_ptr<AudioClient2>* out) {
    *out = nullptr;
    if (auto fault = state_.fault(Call::query_client2))
        return fault_answer(*fault);
    *out = std::make_shared<SimAudioClient2>(shared_from_this());
    return hresult::s_ok;
}

// Takes one step from the endpoint's queue for each call. The position is written only together
// with a packet; the other three outputs are cleared at once.
HRESULT SimCaptureClient::get_buffer(const std::uint8_t** data, std::uint32_t* frames,
                                     std::uint32_t* flags, std::uint64_t* qpc_position) {
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    State& state = client_->state_;
    std::lock_guard<std::mutex> hold(state.mutex);
    if (auto fault = state.take_fault(Call::get_buffer))
        return fault->hr;
    EndpointState& endpoint = *client_->endpoint_;
    // Checked before the queue, so packets still waiting when the endpoint is removed are not
    // delivered.
    if (!endpoint.present)
        return hresult::audclnt_e_device_invalidated;
    if (endpoint.queue.empty())
        return hresult::audclnt_s_buffer_empty;
    Step step = std::move(endpoint.queue.front());
    endpoint.queue.pop_front();
    // Several pushes before the reader wakes leave a single signal in an auto-reset event.
    // Signalling again while steps remain lets a reader that takes one packet per wake get them
    // all: after three pushes, the first and second fetch signal again and the third does not.
    // This comes before the switch, so it holds for error and empty steps too.
    if (!endpoint.queue.empty())
        client_->wake_locked();
    switch (step.kind) {
    case Step::Kind::error:
        return step.hr;
    case Step::Kind::empty:
        return hresult::s_ok;
    case Step::Kind::packet:
        break;
    }
    current_ = std::move(step);
    holding_ = true;
    // A silent packet without samples hands out no memory: whoever reads it fails loudly.
    *data = current_.samples.empty()
                ? nullptr
                : reinterpret_cast<const std::uint8_t*>(current_.samples.data());
    *frames = current_.frames;
    *flags = current_.flags;
    *qpc_position = current_.qpc_position;
    return hresult::s_ok;
}

HRESULT SimCaptureClient::release_buffer(std::uint32_t frames) {
    if (auto fault = client_->state_.fault(Call::release_buffer))
        return fault->hr;
    // A packet is given back whole and once. For 480 frames, releasing 240 is refused and the
    // packet stays held; releasing 480 works, and a second release is refused.
    if (!holding_ || frames != current_.frames)
        return kInvalidSize;
    holding_ = false;
    return hresult::s_ok;
}

// Keeps pointing at its endpoint after removal: the ID and name can still be asked for, but a new
// audio client is refused.
class SimDevice : public Device {
  public:
    SimDevice(std::shared_ptr<SimAudioPlatform> owner, std::shared_ptr<EndpointState> endpoint)
        : owner_(std::move(owner)), endpoint_(std::move(endpoint)) {}

    HRESULT get_id(std::u16string* out) override {
        if (auto fault = owner_->state().fault(Call::get_id, endpoint_->endpoint.id))
            return fault->hr;
        *out = endpoint_->endpoint.id;
        return hresult::s_ok;
    }
    HRESULT get_friendly_name(std::u16string* out) override {
        if (auto fault = owner_->state().fault(Call::get_friendly_name, endpoint_->endpoint.id))
            return fault->hr;
        // An endpoint without a friendly name makes this call fail, which is not the same as an
        // empty name.
        if (!endpoint_->endpoint.friendly_name)
            return hresult::e_fail;
        *out = *endpoint_->endpoint.friendly_name;
        return hresult::s_ok;
    }
    HRESULT activate_audio_client(std::shared_ptr<AudioClient>* out) override {
        *out = nullptr;
        State& state = owner_->state();
        {
            std::lock_guard<std::mutex> hold(state.mutex);
            if (auto fault = state.take_fault(Call::activate))
                return fault_answer(*fault);
            if (!endpoint_->present)
                return hresult::audclnt_e_device_invalidated;
            // Counted last, after the checks that can fail, so that each increment has a client
            // whose destructor takes it back.
            ++state.live_clients;
        }
        *out = std::make_shared<SimAudioClient>(owner_, endpoint_);
        return hresult::s_ok;
    }
    HRESULT activate_meter(std::shared_ptr<MeterInformation>* out) override;
    HRESULT activate_session_manager(std::shared_ptr<SessionManager>* out) override;

  private:
    std::shared_ptr<SimAudioPlatform> owner_;
    std::shared_ptr<EndpointState> endpoint_;
};

// Reads the endpoint's current peak each time. Reading does not reset it; it keeps its value until
// set_peak changes it.
class SimMeter : public MeterInformation {
  public:
    SimMeter(std::shared_ptr<SimAudioPlatform> owner, std::shared_ptr<EndpointState> endpoint)
        : owner_(std::move(owner)), endpoint_(std::move(endpoint)) {}
    HRESULT get_peak_value(float* out) override {
        if (auto fault = owner_->state().fault(Call::get_peak_value, endpoint_->endpoint.id))
            return fault->hr;
        std::lock_guard<std::mutex> hold(owner_->state().mutex);
        *out = endpoint_->peak;
        return hresult::s_ok;
    }

  private:
    std::shared_ptr<SimAudioPlatform> owner_;
    std::shared_ptr<EndpointState> endpoint_;
};

// Answers from a copy of the session, so a later set_sessions does not change it.
class SimSessionControl : public SessionControl {
  public:
    SimSessionControl(std::shared_ptr<SimAudioPlatform> owner, Session session)
        : owner_(std::move(owner)), session_(session) {}
    HRESULT get_state(SessionState* out) override {
        if (auto fault = owner_->state().fault(Call::get_session_state))
            return fault->hr;
        *out = session_.state;
        return hresult::s_ok;
    }
    HRESULT get_process_id(std::uint32_t* out) override {
        if (auto fault = owner_->state().fault(Call::get_process_id))
            return fault->hr;
        *out = session_.process_id;
        return hresult::s_ok;
    }

  private:
    std::shared_ptr<SimAudioPlatform> owner_;
    Session session_;
};

class SimSessionManager : public SessionManager {
  public:
    SimSessionManager(std::shared_ptr<SimAudioPlatform> owner, std::vector<Session> sessions)
        : owner_(std::move(owner)), sessions_(std::move(sessions)) {}
    HRESULT get_session_count(std::int32_t* out) override {
        if (auto fault = owner_->state().fault(Call::get_session_count))
            return fault->hr;
        *out = static_cast<std::int32_t>(sessions_.size());
        return hresult::s_ok;
    }
    HRESULT get_session(std::int32_t index, std::shared_ptr<SessionControl>* out) override {
        *out = nullptr;
        if (auto fault = owner_->state().fault(Call::get_session))
            return fault_answer(*fault);
        if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size())
            return hresult::e_invalidarg;
        *out = std::make_shared<SimSessionControl>(owner_, sessions_[index]);
        return hresult::s_ok;
    }

  private:
    std::shared_ptr<SimAudioPlatform> owner_;
    std::vector<Session> sessions_;
};

HRESULT SimDevice::activate_meter(std::shared_ptr<MeterInformation>* out) {
    *out = nullptr;
    if (auto fault = owner_->state().fault(Call::activate_meter, endpoint_->endpoint.id))
        return fault_answer(*fault);
    *out = std::make_shared<SimMeter>(owner_, endpoint_);
    return hresult::s_ok;
}

HRESULT SimDevice::activate_session_manager(std::shared_ptr<SessionManager>* out) {
    *out = nullptr;
    State& state = owner_->state();
    std::vector<Session> sessions;
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (auto fault = state.take_fault(Call::activate_session_manager, endpoint_->endpoint.id))
            return fault_answer(*fault);
        // Copied under the lock; the manager then works on its own list, and changed sessions show
        // up in the next manager.
        sessions = endpoint_->sessions;
    }
    *out = std::make_shared<SimSessionManager>(owner_, std::move(sessions));
    return hresult::s_ok;
}

// Keeps the endpoints chosen at enumeration. One removed since then still yields a device, whose
// activation then fails.
class SimCollection : public DeviceCollection {
  public:
    SimCollection(std::shared_ptr<SimAudioPlatform> owner,
                  std::vector<std::shared_ptr<EndpointState>> endpoints)
        : owner_(std::move(owner)), endpoints_(std::move(endpoints)) {}
    HRESULT get_count(std::uint32_t* out) override {
        if (auto fault = owner_->state().fault(Call::get_count))
            return fault->hr;
        *out = static_cast<std::uint32_t>(endpoints_.size());
        return hresult::s_ok;
    }
    HRESULT item(std::uint32_t index, std::shared_ptr<Device>* out) override {
        *out = nullptr;
        // Comes before the fault check, which needs the endpoint's ID. An index out of range is
        // therefore not counted as a call of item.
        if (index >= endpoints_.size())
            return hresult::e_invalidarg;
        if (auto fault = owner_->state().fault(Call::item, endpoints_[index]->endpoint.id))
            return fault_answer(*fault);
        *out = std::make_shared<SimDevice>(owner_, endpoints_[index]);
        return hresult::s_ok;
    }

  private:
    std::shared_ptr<SimAudioPlatform> owner_;
    std::vector<std::shared_ptr<EndpointState>> endpoints_;
};

class SimEnumerator : public DeviceEnumerator {
  public:
    explicit SimEnumerator(std::shared_ptr<SimAudioPlatform> owner) : owner_(std::move(owner)) {}

    HRESULT get_default_audio_endpoint(DataFlow flow, Role role,
                                       std::shared_ptr<Device>* out) override {
        *out = nullptr;
        State& state = owner_->state();
        std::lock_guard<std::mutex> hold(state.mutex);
        if (auto fault = state.take_fault(Call::get_default_endpoint))
            return fault_answer(*fault);
        auto found = state.defaults.find({flow, role});
        if (found == state.defaults.end())
            return hresult::e_notfound;
        // A default may name an endpoint that was never added or has been removed; this then
        // answers e_notfound, as if no default were set.
        return device_locked(found->second, out);
    }
    HRESULT get_device(const std::u16string& id, std::shared_ptr<Device>* out) override {
        *out = nullptr;
        State& state = owner_->state();
        std::lock_guard<std::mutex> hold(state.mutex);
        if (auto fault = state.take_fault(Call::get_device))
            return fault_answer(*fault);
        return device_locked(id, out);
    }
    HRESULT enum_audio_endpoints(DataFlow flow, std::uint32_t state_mask,
                                 std::shared_ptr<DeviceCollection>* out) override {
        *out = nullptr;
        State& state = owner_->state();
        std::vector<std::shared_ptr<EndpointState>> chosen;
        {
            std::lock_guard<std::mutex> hold(state.mutex);
            if (auto fault = state.take_fault(Call::enum_endpoints))
                return fault_answer(*fault);
            for (const auto& id : state.endpoint_order) {
                // at() cannot throw here: an ID enters endpoint_order only together with its map
                // entry, and neither is erased.
                auto& entry = state.endpoints.at(id);
                bool active = entry->present && entry->active;
                bool flow_matches = flow == DataFlow::all || entry->endpoint.flow == flow;
                // Only active devices can be listed, so a mask without kDeviceStateActive gives an
                // empty collection and success.
                if (flow_matches && active && (state_mask & kDeviceStateActive))
                    chosen.push_back(entry);
            }
        }
        *out = std::make_shared<SimCollection>(owner_, std::move(chosen));
        return hresult::s_ok;
    }
    HRESULT
    register_endpoint_notification_callback(std::shared_ptr<NotificationClient> client) override {
        State& state = owner_->state();
        std::lock_guard<std::mutex> hold(state.mutex);
        if (auto fault = state.take_fault(Call::register_notification))
            return fault->hr;
        if (!client)
            return hresult::e_pointer;
        // The platform shares ownership of the client and keeps it until its own end.
        state.clients.push_back(std::move(client));
        return hresult::s_ok;
    }

  private:
    // The caller holds the mutex. Ignores active, so an inactive endpoint that is left out of the
    // enumeration can still be opened by its ID.
    HRESULT device_locked(const std::u16string& id, std::shared_ptr<Device>* out) {
        auto& endpoints = owner_->state().endpoints;
        auto found = endpoints.find(id);
        if (found == endpoints.end() || !found->second->present)
            return hresult::e_notfound;
        *out = std::make_shared<SimDevice>(owner_, found->second);
        return hresult::s_ok;
    }

    std::shared_ptr<SimAudioPlatform> owner_;
};

} // namespace

SimAudioPlatform::SimAudioPlatform() : state_(std::make_unique<State>()) {}
SimAudioPlatform::~SimAudioPlatform() = default;

void SimAudioPlatform::add_endpoint(Endpoint endpoint) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto entry = std::make_shared<EndpointState>();
    entry->endpoint = std::move(endpoint);
    // Adding a known ID again replaces its state with a fresh one but keeps its place in the
    // order; a second entry would list it twice. Devices opened before keep the old state.
    if (!state_->endpoints.count(entry->endpoint.id))
        state_->endpoint_order.push_back(entry->endpoint.id);
    state_->endpoints[entry->endpoint.id] = entry;
}

// Neither checks the ID nor tells the clients; a test calls fire_default_changed for that.
void SimAudioPlatform::set_default(DataFlow flow, Role role, const std::u16string& id) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->defaults[{flow, role}] = id;
}

// Each role is set under its own lock, so another thread may briefly see some roles changed and
// others not.
void SimAudioPlatform::set_default_all_roles(DataFlow flow, const std::u16string& id) {
    for (Role role : {Role::console, Role::multimedia, Role::communications})
        set_default(flow, role, id);
}

void SimAudioPlatform::clear_default(DataFlow flow, Role role) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->defaults.erase({flow, role});
}

namespace {
// Sets the flags directly, because the caller holds the mutex that SimEvent::set would take; one
// notification after the loop serves all the events.
void wake_listeners_locked(State& state, EndpointState& endpoint) {
    for (auto& weak : endpoint.listeners)
        if (auto event = weak.lock())
            if (auto* sim_event = dynamic_cast<SimEvent*>(event.get()))
                sim_event->signalled = true;
    state.changed.notify_all();
}
} // namespace

// The entry stays in the map, marked as not present, and waiting readers are woken so that their
// next get_buffer reports the loss. An unknown ID is ignored here, while the setters below throw
// for one.
void SimAudioPlatform::remove_endpoint(const std::u16string& id) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto found = state_->endpoints.find(id);
    if (found == state_->endpoints.end())
        return;
    found->second->present = false;
    wake_listeners_locked(*state_, *found->second);
}

void SimAudioPlatform::set_active(const std::u16string& id, bool active) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->endpoints.at(id)->active = active;
}

void SimAudioPlatform::set_peak(const std::u16string& id, float peak) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->endpoints.at(id)->peak = peak;
}

void SimAudioPlatform::set_sessions(const std::u16string& id, std::vector<Session> sessions) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->endpoints.at(id)->sessions = std::move(sessions);
}

// Works before any stream has started: the step waits in the queue, and SimAudioClient::start
// signals for it.
void SimAudioPlatform::push(const std::u16string& id, Step step) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto& endpoint = *state_->endpoints.at(id);
    endpoint.queue.push_back(std::move(step));
    wake_listeners_locked(*state_, endpoint);
}

void SimAudioPlatform::fire_default_changed(DataFlow flow, Role role) {
    std::vector<std::shared_ptr<NotificationClient>> clients;
    std::u16string id;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        clients = state_->clients;
        auto found = state_->defaults.find({flow, role});
        if (found != state_->defaults.end())
            id = found->second;
    }
    // Called on a copied list and without the mutex, so a client may call the platform from its
    // callback. Without a default for this flow and role the ID is empty.
    for (auto& client : clients)
        client->on_default_device_changed(flow, role, id);
}

void SimAudioPlatform::inject(Fault fault) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->faults.push_back(std::move(fault));
}

// Applies to the next successful spawn only, which clears it again.
void SimAudioPlatform::hold_next_spawn() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->hold_next = true;
}

void SimAudioPlatform::release_held_thread() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    ++state_->releases;
    state_->changed.notify_all();
}

void SimAudioPlatform::set_frequency(std::int64_t frequency, bool succeeds) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->frequency = frequency;
    state_->frequency_ok = succeeds;
}

void SimAudioPlatform::set_counter_fails(bool fails) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->counter_fails = fails;
}

std::uint64_t SimAudioPlatform::now_ns() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->now;
}

// Moves the clock in one step, whoever is running, and does not wait for the threads it wakes. A
// thread that loops on 10 ms waits sees one timeout after an advance of 50 ms.
void SimAudioPlatform::advance(std::uint64_t ns) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->now += ns;
    state_->changed.notify_all();
}

// Lets time pass deadline by deadline. The event is never set, so the wait ends at its own
// deadline; a thread that begins a loop of 10 ms waits at the same moment gets all five timeouts
// in 50 ms. Call it from a test thread, since a spawned thread's wait does not move the clock by
// itself.
void SimAudioPlatform::run_for(std::uint64_t ns) {
    SimEvent never(*state_);
    state_->wait(&never, ns);
    // Threads whose deadline fell on the last instant may still be working, so this waits until
    // they are blocked again.
    settle();
}

// Waits without moving the clock. False means that some thread was still busy after kSettleLimit
// of real time.
bool SimAudioPlatform::settle() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, kSettleLimit, [&] { return state_->quiescent(); });
}

// Says that the bodies have returned; the std::thread handles still have to be joined by whoever
// owns them.
bool SimAudioPlatform::wait_threads_ended() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, kSettleLimit, [&] { return state_->managed_alive == 0; });
}

int SimAudioPlatform::calls(Call call) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->counts[call];
}

std::vector<InitializeCall> SimAudioPlatform::initialize_calls() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->initialize_calls;
}

std::vector<std::string> SimAudioPlatform::spawned_thread_names() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->spawned;
}

int SimAudioPlatform::events_closed() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->events_closed;
}

int SimAudioPlatform::live_audio_clients() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->live_clients;
}

int SimAudioPlatform::open_apartments() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->open_apartments;
}

int SimAudioPlatform::started_streams() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->started_streams;
}

// The depth is kept per thread: the first call on a thread answers s_ok, nested ones s_false, and
// each of these needs its own co_uninitialize. A scripted fault opens nothing, so none is due
// after it.
HRESULT SimAudioPlatform::co_initialize_mta() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (auto fault = state_->take_fault(Call::co_initialize))
        return fault->hr;
    ++state_->open_apartments;
    return t_apartment_depth++ == 0 ? hresult::s_ok : hresult::s_false;
}

void SimAudioPlatform::co_uninitialize() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    --state_->open_apartments;
    --t_apartment_depth;
}

HRESULT SimAudioPlatform::create_device_enumerator(std::shared_ptr<DeviceEnumerator>* out) {
    *out = nullptr;
    if (auto fault = state_->fault(Call::create_enumerator))
        return fault_answer(*fault);
    *out = std::make_shared<SimEnumerator>(shared_from_this());
    return hresult::s_ok;
}

bool SimAudioPlatform::query_performance_frequency(std::int64_t* out) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (!state_->frequency_ok)
        return false;
    *out = state_->frequency;
    return true;
}

bool SimAudioPlatform::query_performance_counter(std::int64_t* out) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->counter_fails)
        return false;
    // Converts nanoseconds to ticks and takes a frequency below 1 as 1. At the starting time of
    // 1e12 ns and 10,000,000 ticks a second, the product is 1e19, too large for a signed 64-bit
    // number, so it is formed in 128 bits; the result is 1e10 ticks.
    std::int64_t frequency = std::max<std::int64_t>(state_->frequency, 1);
    *out =
        static_cast<std::int64_t>(static_cast<__int128>(state_->now) * frequency / 1'000'000'000);
    return true;
}

std::shared_ptr<AutoResetEvent> SimAudioPlatform::create_auto_reset_event() {
    if (state_->fault(Call::create_event))
        return nullptr;
    return std::make_shared<SimEvent>(*state_);
}

bool SimAudioPlatform::spawn_thread(const std::string& name, std::function<void()> body,
                                    std::thread* out) {
    bool hold_this;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (state_->take_fault(Call::spawn))
            return false;
        // Counted before the thread exists, so a settle right after the spawn waits until the new
        // thread has started and blocked.
        ++state_->managed_alive;
        state_->spawned.push_back(name);
        hold_this = state_->hold_next;
        state_->hold_next = false;
    }
    // Captured by the thread, so the platform and its State last at least as long as the body
    // runs.
    auto self = shared_from_this();
    *out = std::thread([self, name, hold_this, body = std::move(body)] {
        State& state = self->state();
        // Set before the body, so that faults limited to a thread and the counting of waiters
        // already apply to its first call.
        t_thread_name = name;
        t_managed = true;
        if (hold_this) {
            std::unique_lock<std::mutex> lock(state.mutex);
            ++state.held;
            state.changed.notify_all();
            // Sleeps on the condition variable without a Waiter; held makes it count as blocked
            // meanwhile. Each release lets one held thread go, as the thread takes it from the
            // count.
            state.changed.wait(lock, [&] { return state.releases > 0; });
            --state.releases;
            --state.held;
        }
        body();
        // Taken after the body has returned, since the body needs the same mutex for its own
        // calls. The notification wakes wait_threads_ended, and also settle, which now has one
        // thread fewer to wait for.
        std::lock_guard<std::mutex> hold(state.mutex);
        --state.managed_alive;
        state.changed.notify_all();
    });
    return true;
}

} // namespace platform::audio::sim
