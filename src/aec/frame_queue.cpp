#include "aec/frame_queue.h"

#include <cassert>

namespace aec {

AecQueue::AecQueue(std::size_t capacity)
    : mask_(capacity - 1), cells_(std::make_unique<Cell[]>(capacity)) {
    assert(capacity >= 2 && (capacity & mask_) == 0);
    for (std::size_t i = 0; i < capacity; ++i)
        cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// A cell is free for the pusher at position p when its sequence equals p, and holds a
// frame for the popper at position p when its sequence equals p + 1.
bool AecQueue::try_push(AecFrame& frame) {
    std::size_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
        if (lag == 0) {
            if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.frame = std::move(frame);
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lag < 0) {
            return false; // full
        } else {
            position = tail_.load(std::memory_order_relaxed);
        }
    }
}

std::optional<AecFrame> AecQueue::pop() {
    std::size_t position = head_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<std::ptrdiff_t>(sequence - (position + 1));
        if (lag == 0) {
            if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                AecFrame frame = std::move(cell.frame);
                cell.sequence.store(position + mask_ + 1, std::memory_order_release);
                return frame;
            }
        } else if (lag < 0) {
            return std::nullopt; // empty
        } else {
            position = head_.load(std::memory_order_relaxed);
        }
    }
}

std::size_t AecQueue::push(AecFrame frame) {
    std::size_t displaced = 0;
    while (!try_push(frame)) {
        // Full: the oldest frame makes room. If the consumer took it first, just retry.
        if (pop())
            ++displaced;
    }
    return displaced;
}

} // namespace aec
