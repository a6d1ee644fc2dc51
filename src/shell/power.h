// The keep-awake request held while a meeting is recorded, and the sleep/wake notice that
// tells every window when the system goes to sleep or wakes up. Both keep a C shape: a
// status, a callback as function plus context, one process-wide slot behind a lock each.
#pragma once

#include "platform/host/app.h"

#include <cstdint>
#include <string>

namespace norvane_lib {

// 0 success (also when nothing had to be done), -1 the system call failed, -2 the slot's
// lock is poisoned.
using PowerStatus = std::int32_t;

// awake: 1 the system has resumed, 0 it is going to sleep.
using SleepWakeCallback = void (*)(std::int32_t awake, void* context);

inline constexpr const char* kKeepAwakeReason = "Norvane is recording a meeting";

PowerStatus set_sleep_assertion(bool active);
PowerStatus register_sleep_wake_callback(SleepWakeCallback callback, void* context);
// The system's notice: only suspend and automatic resume reach the callback.
std::uint32_t power_event_callback(void* context, std::uint32_t event_type, void* setting);
// The callback of the program: emits "system-sleep-wake" through the App in context.
void emit_sleep_wake(std::int32_t awake, void* context) noexcept;
// {"awake":..,"atMs":..}
std::string sleep_wake_payload_serialize(bool awake, std::uint64_t at_ms);
// Wall-clock milliseconds since 1970, 0 before it.
std::uint64_t wall_clock_ms();
void start_sleep_wake_listener(platform::host::App& app);

// The command's text for a status other than 0.
std::string sleep_assertion_error_text(PowerStatus status);

namespace testing {
// Empties both slots (a poisoned mark stays: poison a slot only in a child process).
void reset_power_slots();
void poison_sleep_assertion_slot();
void poison_sleep_wake_slot();
} // namespace testing

} // namespace norvane_lib
