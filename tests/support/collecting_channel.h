// A channel that keeps every message, for tests of code that streams to a page.
#pragma once

#include "platform/host/channel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class CollectingChannel : public platform::host::Channel {
  public:
    void send(std::string json_text) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            messages_.push_back(std::move(json_text));
        }
        arrived_.notify_all();
    }

    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }

    // Waits until at least count messages arrived; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return arrived_.wait_for(hold, limit, [&] { return messages_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
};

} // namespace test_support
