// A wake-up with one token, as a parked thread has it: a wake given while the owner is busy
// makes its next wait return at once; several wakes before a wait count as one. Waking never
// takes a lock, so a capture thread can wake the worker without ever waiting.
#pragma once

#include <atomic>
#include <chrono>

namespace aec {

class WakeToken {
  public:
    void wake();
    // Returns when woken (consuming the token) or when the timeout has passed. Only the
    // owning thread waits.
    void wait_for(std::chrono::milliseconds timeout);

  private:
    static constexpr int kEmpty = 0, kWaiting = -1, kNotified = 1;
    std::atomic<int> state_{kEmpty};
};

} // namespace aec
