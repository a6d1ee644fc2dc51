// Receives the native capture callbacks (on the capture thread) and keeps every packet and
// event, with waits for a count of frames or a first event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace test_support {

struct CapturedPacket {
    std::vector<float> samples;
    std::uint32_t frames;
    std::uint32_t channels;
    std::uint64_t timestamp_ns;
};

class CaptureCollector {
  public:
    // Static, to fit a plain function pointer: the collector itself travels in user_data and must
    // outlive the capture.
    static void on_samples(const float* samples, std::uint32_t frames, std::uint32_t channels,
                           std::uint64_t timestamp_ns, void* user_data) {
        auto* self = static_cast<CaptureCollector*>(user_data);
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            // The samples are copied, so the caller's buffer is not needed after the return. 480
            // frames of 2 channels give 960 floats; widening to size_t first keeps the product
            // from wrapping at 32 bits.
            self->packets_.push_back(CapturedPacket{
                std::vector<float>(samples, samples + std::size_t{frames} * channels), frames,
                channels, timestamp_ns});
            self->frames_ += frames;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        self->changed_.notify_all();
    }
    static void on_event(std::int32_t code, void* user_data) {
        auto* self = static_cast<CaptureCollector*>(user_data);
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            self->events_.push_back(code);
        }
        self->changed_.notify_all();
    }
    // The count is the total since construction, not frames from now on, so a total already
    // reached returns at once; false means the limit passed.
    bool wait_frames(std::uint64_t frames, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return frames_ >= frames; });
    }
    bool wait_event(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return !events_.empty(); });
    }
    // Answers a copy made under the lock, because the capture thread may append while the test
    // looks at it.
    std::vector<CapturedPacket> packets() {
        std::lock_guard<std::mutex> hold(mutex_);
        return packets_;
    }
    std::vector<std::int32_t> events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    std::uint64_t frames() {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedPacket> packets_;
    std::vector<std::int32_t> events_;
    std::uint64_t frames_ = 0;
};

} // namespace test_support
