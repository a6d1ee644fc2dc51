#include "platform/audio/real_event.h"

#include <chrono>

namespace platform::audio {

bool RealAutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        set_ = true;
    }
    signalled_.notify_one();
    return true;
}

std::uint32_t RealAutoResetEvent::wait(std::uint32_t timeout_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!signalled_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return set_; }))
        return kWaitTimeout;
    set_ = false;
    return kWaitObject0;
}

// The object lives on while another holder keeps it; closing only gives up the owner's claim.
bool RealAutoResetEvent::close() {
    return true;
}

} // namespace platform::audio
