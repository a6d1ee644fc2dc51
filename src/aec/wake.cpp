#include "aec/wake.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace aec {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int));

int* futex_word(std::atomic<int>& word) {
    return reinterpret_cast<int*>(&word);
}

} // namespace

void WakeToken::wake() {
    if (state_.exchange(kNotified, std::memory_order_release) == kWaiting)
        syscall(SYS_futex, futex_word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeToken::wait_for(std::chrono::milliseconds timeout) {
    // kNotified -> kEmpty consumes a token given earlier; kEmpty -> kWaiting announces the wait.
    if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(seconds.count());
    relative.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
    // Returns at once if a wake already changed the word; spurious returns are harmless.
    syscall(SYS_futex, futex_word(state_), FUTEX_WAIT_PRIVATE, kWaiting, &relative, nullptr, 0);
    state_.exchange(kEmpty, std::memory_order_acquire);
}

} // namespace aec
