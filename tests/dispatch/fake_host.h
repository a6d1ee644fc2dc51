// A small stand-in for the host around the dispatcher: an application with state objects and
// a task runtime on real threads, and a reply that records what it was answered and where.
#pragma once

#include "platform/host/app.h"
#include "platform/host/channel_arg.h"
#include "platform/host/invocation.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dispatch_test {

// Runs every task and blocking job on a new thread of its own, so work given to the application's
// runtime runs concurrently with the caller and its answer can come from another thread. The reply
// therefore guards its list with a mutex, stores the calling thread's id with each answer, and
// lets a test block until the first one arrives. Destroying the runtime joins the threads it
// holds, so a task that never returns hangs the teardown.
class ThreadRuntime : public platform::host::TaskRuntime {
  public:
    ~ThreadRuntime() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            threads.swap(threads_);
        }
        for (auto& thread : threads)
            thread.join();
    }
    void spawn(std::function<void()> task) override { start(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { start(std::move(job)); }

  private:
    // Spawning from several threads is serialised here. An exception that escapes the work ends
    // the process, as with any std::thread.
    void start(std::function<void()> work) {
        std::lock_guard<std::mutex> hold(mutex_);
        threads_.emplace_back(std::move(work));
    }
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

class FakeApp : public platform::host::App {
  public:
    platform::host::StateRegistry& states() override { return states_; }
    platform::host::TaskRuntime& runtime() override { return runtime_; }
    void emit(std::string_view, std::string) override {}
    platform::host::Window* window(std::string_view) override { return nullptr; }
    std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
    void exit(int) override {}
    void restart() override {}

  private:
    platform::host::StateRegistry states_;
    // Declared after states_ so that it is destroyed first: its threads are joined while the state
    // objects they may use still exist.
    ThreadRuntime runtime_;
};

struct Answer {
    enum class Kind { json, bytes, rejected };
    // Tells which payload is filled: bytes for Kind::bytes, text for the other two; the unused one
    // stays empty.
    Kind kind;
    std::string text; // the JSON text or the rejection text
    platform::host::Bytes bytes;
    std::thread::id thread;
};

class RecordingReply : public platform::host::Reply {
  public:
    void resolve_json(std::string json_text) override {
        add({Answer::Kind::json, std::move(json_text), {}, std::this_thread::get_id()});
    }
    void resolve_bytes(platform::host::Bytes bytes) override {
        add({Answer::Kind::bytes, {}, std::move(bytes), std::this_thread::get_id()});
    }
    void reject(std::string text) override {
        add({Answer::Kind::rejected, std::move(text), {}, std::this_thread::get_id()});
    }

    // Waits for the first answer; false when none came in time.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The predicate makes an answer that came before the wait count at once. Nothing is
        // consumed, so a second call also returns true.
        return arrived_.wait_for(hold, limit, [&] { return !answers_.empty(); });
    }
    std::vector<Answer> answers() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return answers_;
    }

  private:
    void add(Answer answer) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Appended, never overwritten, so a call answered twice shows as two entries.
            answers_.push_back(std::move(answer));
        }
        arrived_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Answer> answers_;
};

// A channel argument is the host's "__CHANNEL__:<id>" text; any other value is none.
inline std::function<platform::host::ChannelPtr(const nlohmann::json&)> channel_lookup() {
    struct NullChannel : platform::host::Channel {
        void send(std::string) override {}
    };
    return [](const nlohmann::json& value) -> platform::host::ChannelPtr {
        // Each match gets a new channel, even for a repeated id, and what is sent to it is
        // dropped.
        if (platform::host::channel_id_of(value))
            return std::make_shared<NullChannel>();
        return nullptr;
    };
}

} // namespace dispatch_test
