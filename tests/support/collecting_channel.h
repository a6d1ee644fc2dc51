// A channel that keeps every message, for tests of code that streams to a page.
#pragma once

#include "platform/host/channel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class CollectingChannel : public platform::host::Channel {
  public:
    void send(std::string json_text) override { keep(std::move(json_text), 0); }
    void send_samples(std::span<const float> samples, std::uint64_t captured_ns) override {
        keep(platform::host::sample_array_json(samples), captured_ns);
    }

    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }
    // Beside each message: the capture date it was sent with (0 for one that is not samples).
    std::vector<std::uint64_t> dates() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return dates_;
    }

    // Waits until at least count messages arrived; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return arrived_.wait_for(hold, limit, [&] { return messages_.size() >= count; });
    }

  private:
    void keep(std::string text, std::uint64_t captured_ns) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            messages_.push_back(std::move(text));
            dates_.push_back(captured_ns);
        }
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    std::vector<std::uint64_t> dates_;
};

} // namespace test_support
