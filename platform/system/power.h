// Power management as the shell sees it: a keep-awake request that is created, set and
// cleared, and one subscription to the system's suspend and resume notices. Event types use
// the Windows power-broadcast values so that the shell's mapping reads the same everywhere.
//
// Backends: sim/ (scripted, for tests) and linux/ (systemd-logind on the system bus).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform::system {

// PBT_* power-broadcast event types.
inline constexpr std::uint32_t kPowerSuspend = 4;          // PBT_APMSUSPEND
inline constexpr std::uint32_t kPowerResumeSuspend = 7;    // PBT_APMRESUMESUSPEND
inline constexpr std::uint32_t kPowerStatusChange = 10;    // PBT_APMPOWERSTATUSCHANGE
inline constexpr std::uint32_t kPowerResumeAutomatic = 18; // PBT_APMRESUMEAUTOMATIC

// A keep-awake request. Dropping it releases whatever it still holds.
class PowerRequest {
  public:
    virtual ~PowerRequest() = default;
    // Asks the system to stay awake; false when the system refused.
    virtual bool set_system_required() = 0;
    // Gives the request back; false when the system refused.
    virtual bool clear_system_required() = 0;
};

class Power {
  public:
    virtual ~Power() = default;
    // A new request carrying the reason text, or null when none can be made.
    virtual std::unique_ptr<PowerRequest> create_request(std::string_view reason) = 0;
    // Subscribes to suspend and resume notices, delivered as event types on a thread of the
    // backend's choosing. False when the subscription cannot be made.
    virtual bool register_suspend_resume(std::function<void(std::uint32_t event_type)> notice) = 0;
};

} // namespace platform::system
