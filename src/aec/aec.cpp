#include "aec/aec.h"

#include "aec/apm_api.h"
#include "aec/junction_state.h"
#include "aec/pipeline.h"
#include "support/os_error.h"
#include "support/thread_name.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace aec {

// ---- process-wide slots ---------------------------------------------------------------

support::Poisonable<std::optional<AecJunction>>& junction_slot() {
    static auto* slot = new support::Poisonable<std::optional<AecJunction>>();
    return *slot;
}

std::atomic<bool>& junction_active() {
    static auto* flag = new std::atomic<bool>(false);
    return *flag;
}

std::atomic<std::shared_ptr<JunctionIntake>>& junction_intake() {
    static auto* intake = new std::atomic<std::shared_ptr<JunctionIntake>>();
    return *intake;
}

std::atomic<std::uint64_t>& intake_overflows() {
    static auto* count = new std::atomic<std::uint64_t>(0);
    return *count;
}

support::Poisonable<AecStats>& stats_slot() {
    static auto* slot = new support::Poisonable<AecStats>();
    return *slot;
}

support::Poisonable<AecMeasures>& measures_slot() {
    static auto* slot = new support::Poisonable<AecMeasures>();
    return *slot;
}

std::atomic<int>& live_workers() {
    static auto* count = new std::atomic<int>(0);
    return *count;
}

namespace {

nlohmann::ordered_json optional(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json stats_json(const AecStats& stats) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["active"] = stats.active;
    out["generation"] = stats.generation;
    out["frames_out"] = stats.frames_out;
    out["ring_overflows"] = stats.ring_overflows;
    out["mic_discontinuities"] = stats.mic_discontinuities;
    out["ref_discontinuities"] = stats.ref_discontinuities;
    out["mic_effective_rate"] = stats.mic_effective_rate;
    out["ref_effective_rate"] = stats.ref_effective_rate;
    out["drift_ppm"] = stats.drift_ppm;
    out["mic_unstamped"] = stats.mic_unstamped;
    out["ref_unstamped"] = stats.ref_unstamped;
    out["apm_active"] = stats.apm_active;
    out["erl_db"] = optional(stats.erl_db);
    out["erle_db"] = optional(stats.erle_db);
    out["apm_delay_ms"] = optional(stats.apm_delay_ms);
    out["ref_active_frac"] = optional(stats.ref_active_frac);
    return out;
}

nlohmann::ordered_json measures_json(const AecMeasures& measures) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["generation"] = measures.generation;
    out["echo_reduction_db"] = optional(measures.echo_reduction_db);
    return out;
}

// ---- the worker ------------------------------------------------------------------------

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(20);
// Captures hand over their audio every 10 to 30 ms (the server's fragments), the two of them
// often at the same moments, so a wait or two without frames is their normal rhythm. Only
// this long without any means they paused or stopped; it is as long as a microphone block
// waits for its reference anyway. Taking blocks without their reference earlier than that
// hands the canceller the far end late, which it takes for a new echo path.
constexpr auto kIdleBeforeFlush = std::chrono::milliseconds(200);

void aec_worker(const std::shared_ptr<AecQueue>& queue, const std::shared_ptr<WakeToken>& wake,
                const std::shared_ptr<std::atomic<bool>>& stop,
                platform::host::ChannelPtr clean_channel, std::uint64_t generation,
                const ApmApi& apm) {
    {
        AecPipeline pipeline(apm, std::move(clean_channel), generation);
        auto last_frame = std::chrono::steady_clock::now();
        for (;;) {
            std::optional<AecFrame> frame = queue->pop();
            if (!frame) {
                // The stop flag is read only when the queue is empty, so every frame queued
                // before a stop is still handled. Captures that paused or stopped leave the
                // microphone blocks still waiting for their reference to go out as they are.
                const bool stopping = stop->load();
                if (stopping || std::chrono::steady_clock::now() - last_frame >= kIdleBeforeFlush) {
                    if (!pipeline.flush())
                        break;
                    if (stopping)
                        break;
                }
                wake->wait_for(kIdleWait);
                continue;
            }
            last_frame = std::chrono::steady_clock::now();
            if (!pipeline.handle(*frame))
                break; // the page's channel is gone
        }
    }
    auto stats = stats_slot().lock();
    if (!stats.poisoned() && stats->generation == generation)
        stats->active = false;
}

void aec_worker_thread_main(std::shared_ptr<AecQueue> queue, std::shared_ptr<WakeToken> wake,
                            std::shared_ptr<std::atomic<bool>> stop,
                            platform::host::ChannelPtr clean_channel, std::uint64_t generation,
                            const ApmApi* apm) {
    // Nothing may escape the thread; a failure ends this worker only.
    try {
        aec_worker(queue, wake, stop, std::move(clean_channel), generation, *apm);
    } catch (...) {
    }
    live_workers().fetch_sub(1);
}

int spawn_std_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            support::set_current_thread_name(name);
            body();
        }).detach();
        return 0;
    } catch (const std::system_error& e) {
        return e.code().value();
    }
}

std::mutex& spawner_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

WorkerSpawner& installed_spawner() {
    static auto* spawner = new WorkerSpawner();
    return *spawner;
}

int spawn_worker(const std::string& name, std::function<void()> body) {
    WorkerSpawner spawner;
    {
        std::lock_guard<std::mutex> hold(spawner_mutex());
        spawner = installed_spawner();
    }
    return spawner ? spawner(name, std::move(body)) : spawn_std_thread(name, std::move(body));
}

// Takes the junction out of its slot and tells its worker to finish; not waited for.
void retire(std::optional<AecJunction>& slot) {
    junction_intake().store(nullptr);
    AecJunction old = std::move(*slot);
    slot.reset();
    old.stop->store(true);
    old.worker->wake();
}

template <class T> support::Result<T> guarded(const std::function<support::Result<T>()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return support::make_error(e.what());
    } catch (...) {
        return support::make_error("unknown failure");
    }
}

} // namespace

std::string worker_thread_name(std::uint64_t generation) {
    std::string number = std::to_string(generation);
    std::string name = "aec-junction-" + number;
    if (name.size() <= support::kMaxThreadNameBytes)
        return name;
    if (number.size() > 9)
        number = number.substr(number.size() - 9);
    return "aec-j-" + number;
}

void set_worker_spawner(WorkerSpawner spawner) {
    std::lock_guard<std::mutex> hold(spawner_mutex());
    installed_spawner() = std::move(spawner);
}

// ---- commands ----------------------------------------------------------------------------

support::Result<nlohmann::json> start_echo_cancel(platform::host::ChannelPtr clean_channel) {
    return guarded<nlohmann::json>([&]() -> support::Result<nlohmann::json> {
        auto slot = junction_slot().lock();
        if (slot.poisoned())
            return support::make_error("AEC slot lock: " + std::string(support::kPoisonedLockText));

        std::uint64_t generation = 1;
        if (slot->has_value()) {
            generation = (*slot)->generation + 1;
            retire(*slot);
        }
        intake_overflows().store(0);
        {
            auto stats = stats_slot().lock();
            if (!stats.poisoned()) {
                *stats = AecStats{};
                stats->generation = generation;
            }
        }
        {
            auto measures = measures_slot().lock();
            if (!measures.poisoned())
                *measures = AecMeasures{generation, std::nullopt};
        }

        auto queue = std::make_shared<AecQueue>();
        auto wake = std::make_shared<WakeToken>();
        auto stop = std::make_shared<std::atomic<bool>>(false);
        const ApmApi* apm = &current_apm_api();
        live_workers().fetch_add(1);
        const int spawn_error = spawn_worker(
            worker_thread_name(generation), [queue, wake, stop, clean_channel, generation, apm] {
                aec_worker_thread_main(queue, wake, stop, clean_channel, generation, apm);
            });
        if (spawn_error != 0) {
            live_workers().fetch_sub(1);
            return support::make_error("AEC worker spawn: " + support::os_error_text(spawn_error));
        }
        *slot = AecJunction{queue, wake, stop, generation, clean_channel};
        junction_intake().store(std::make_shared<JunctionIntake>(JunctionIntake{queue, wake}));
        junction_active().store(true);
        return nlohmann::json(generation);
    });
}

support::Result<nlohmann::json> stop_echo_cancel(std::optional<std::uint64_t> generation) {
    return guarded<nlohmann::json>([&]() -> support::Result<nlohmann::json> {
        auto slot = junction_slot().lock();
        if (slot.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        if (slot->has_value() && (!generation || *generation == (*slot)->generation)) {
            junction_active().store(false);
            retire(*slot);
        }
        return nlohmann::json(nullptr);
    });
}

support::Result<nlohmann::json> stop_echo_cancel_of_closed_channel() {
    return guarded<nlohmann::json>([&]() -> support::Result<nlohmann::json> {
        auto slot = junction_slot().lock();
        if (slot.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        if (slot->has_value() && (*slot)->clean_channel && !(*slot)->clean_channel->is_open()) {
            junction_active().store(false);
            retire(*slot);
        }
        return nlohmann::json(nullptr);
    });
}

bool wait_for_workers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (live_workers().load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// A published record as JSON; a poisoned slot answers the empty record.
template <class Record>
support::Result<nlohmann::ordered_json>
published_json(support::Poisonable<Record>& slot,
               nlohmann::ordered_json (*to_json)(const Record&)) {
    return guarded<nlohmann::ordered_json>([&]() -> support::Result<nlohmann::ordered_json> {
        auto record = slot.lock();
        return to_json(record.poisoned() ? Record{} : *record);
    });
}

} // namespace

support::Result<nlohmann::ordered_json> echo_cancel_stats() {
    return published_json(stats_slot(), stats_json);
}

support::Result<nlohmann::ordered_json> echo_cancel_measures() {
    return published_json(measures_slot(), measures_json);
}

// ---- intake ------------------------------------------------------------------------------

void aec_feed(std::uint8_t source, const float* samples, std::uint64_t sample_count,
              std::uint32_t channels, std::uint64_t timestamp_ns) {
    if (channels != 1 && channels != 2)
        return;
    if (!junction_active().load())
        return;
    // The two capture threads are woken at the same moments, so they often arrive here
    // together, and a command may hold the slot while it starts a worker. Neither may cost a
    // frame: the intake reads the junction's queue without the slot's lock, and the queue
    // takes pushes from both threads at once. Only a full queue loses (its oldest) frames.
    std::shared_ptr<JunctionIntake> intake = junction_intake().load();
    if (!intake)
        return; // stopped since the filter above: dropped, not counted
    AecFrame frame;
    try {
        if (samples != nullptr)
            frame.samples.assign(samples, samples + sample_count);
    } catch (...) {
        intake_overflows().fetch_add(1); // nothing may unwind into a capture thread
        return;
    }
    frame.timestamp_ns = timestamp_ns;
    frame.source = source;
    frame.channels = static_cast<std::uint8_t>(channels);
    if (const std::size_t displaced = intake->queue->push(std::move(frame)))
        intake_overflows().fetch_add(displaced);
    intake->wake->wake();
}

} // namespace aec
