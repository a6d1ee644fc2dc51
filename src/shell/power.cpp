#include "shell/power.h"

#include "shell/system_services.h"
#include "support/poisonable.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

namespace norvane_lib {
namespace sys = platform::system;

namespace {

struct SleepWakeListener {
    SleepWakeCallback callback = nullptr;
    void* context = nullptr;
    bool registered = false;
};

// Process-wide slots: created on first use and never destroyed, so a notice arriving while
// the process ends finds its lock intact.
support::Poisonable<std::unique_ptr<sys::PowerRequest>>& sleep_assertion_slot() {
    static auto* slot = new support::Poisonable<std::unique_ptr<sys::PowerRequest>>();
    return *slot;
}

support::Poisonable<SleepWakeListener>& sleep_wake_slot() {
    static auto* slot = new support::Poisonable<SleepWakeListener>();
    return *slot;
}

} // namespace

PowerStatus set_sleep_assertion(bool active) {
    auto held = sleep_assertion_slot().lock();
    if (held.poisoned())
        return -2;
    if (active) {
        if (*held)
            return 0;
        auto power = system_services().power;
        std::unique_ptr<sys::PowerRequest> request =
            power ? power->create_request(kKeepAwakeReason) : nullptr;
        if (!request)
            return -1;
        if (!request->set_system_required())
            return -1; // dropping the request closes it
        *held = std::move(request);
        return 0;
    }
    if (auto request = std::move(*held)) {
        (void)request->clear_system_required();
    }
    return 0;
}

PowerStatus register_sleep_wake_callback(SleepWakeCallback callback, void* context) {
    auto listener = sleep_wake_slot().lock();
    if (listener.poisoned())
        return -2;
    if (listener->registered) {
        listener->callback = callback;
        listener->context = context;
        return 0;
    }
    auto power = system_services().power;
    // The subscription lives for the rest of the process and reports through
    // power_event_callback, whatever the backend's thread.
    if (!power || !power->register_suspend_resume([](std::uint32_t event_type) {
            power_event_callback(nullptr, event_type, nullptr);
        }))
        return -1;
    listener->callback = callback;
    listener->context = context;
    listener->registered = true;
    return 0;
}

std::uint32_t power_event_callback(void*, std::uint32_t event_type, void*) {
    std::int32_t awake;
    if (event_type == sys::kPowerSuspend)
        awake = 0;
    else if (event_type == sys::kPowerResumeAutomatic)
        awake = 1;
    else
        return 0;
    auto listener = sleep_wake_slot().lock();
    if (listener.poisoned())
        return 0;
    // Called with the lock held, so a swap of the callback waits for a running notice.
    if (listener->callback)
        listener->callback(awake, listener->context);
    return 0;
}

std::uint64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole);
    return static_cast<std::uint64_t>(whole.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::string sleep_wake_payload_serialize(bool awake, std::uint64_t at_ms) {
    return std::string("{\"awake\":") + (awake ? "true" : "false") +
           ",\"atMs\":" + std::to_string(at_ms) + "}";
}

void emit_sleep_wake(std::int32_t awake, void* context) noexcept {
    if (context == nullptr)
        return;
    // Nothing may travel out into the system's thread; noexcept ends the process instead.
    auto* app = static_cast<platform::host::App*>(context);
    app->emit("system-sleep-wake", sleep_wake_payload_serialize(awake == 1, wall_clock_ms()));
}

void start_sleep_wake_listener(platform::host::App& app) {
    // The context is the application itself: it lives until the process ends.
    const PowerStatus status = register_sleep_wake_callback(emit_sleep_wake, &app);
    if (status != 0)
        std::fprintf(stderr, "[audio] sleep/wake listener failed to start: %d\n", status);
}

std::string sleep_assertion_error_text(PowerStatus status) {
    return "IOPMAssertion failed with IOReturn " + std::to_string(status);
}

namespace testing {

void reset_power_slots() {
    sleep_assertion_slot().lock()->reset();
    *sleep_wake_slot().lock() = SleepWakeListener{};
}

void poison_sleep_assertion_slot() {
    sleep_assertion_slot().mark_poisoned();
}
void poison_sleep_wake_slot() {
    sleep_wake_slot().mark_poisoned();
}

} // namespace testing

} // namespace norvane_lib
