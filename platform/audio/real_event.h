// An auto-reset event on a mutex and a condition variable, waited for in real time. The
// mutex is a leaf: set() may be called with any other lock held (libpulse calls it from its
// main-loop thread).
#pragma once

#include "platform/audio/audio_api.h"

#include <condition_variable>
#include <mutex>

namespace platform::audio {

class RealAutoResetEvent : public AutoResetEvent {
  public:
    bool set() override;
    std::uint32_t wait(std::uint32_t timeout_ms) override;
    bool close() override;

  private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

} // namespace platform::audio
