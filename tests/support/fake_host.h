// Just enough of a host to send commands through the dispatcher: an application with state
// objects, a task runtime (inline, or a thread a task) and an optional data folder; a reply
// that records every answer and the thread it came on; invocations as the host builds them.
// Header-only, so that the fuzz target and the benchmarks can use it too.
#pragma once

#include "platform/host/app.h"
#include "platform/host/channel_arg.h"
#include "platform/host/file_dialogs.h"
#include "platform/host/invocation.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Runs each task at once on the calling thread, so that a call is one whole run.
class InlineRuntime : public platform::host::TaskRuntime {
  public:
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { job(); }
};

// Runs each task on a thread of its own; the threads are joined when the runtime goes.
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
    void start(std::function<void()> work) {
        std::lock_guard<std::mutex> hold(mutex_);
        threads_.emplace_back(std::move(work));
    }
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

template <class Runtime> class FakeApp : public platform::host::App {
  public:
    explicit FakeApp(std::optional<std::filesystem::path> app_data = std::nullopt)
        : app_data_(std::move(app_data)) {}
    platform::host::StateRegistry& states() override { return states_; }
    platform::host::TaskRuntime& runtime() override { return runtime_; }
    void emit(std::string_view, std::string) override {}
    platform::host::Window* window(std::string_view) override { return nullptr; }
    std::optional<std::filesystem::path> app_data_dir() override { return app_data_; }
    void exit(int) override {}
    void restart() override {}
    platform::host::FileDialogs* file_dialogs() override { return dialogs; }

    // The file dialogs commands get; none unless the test gives some.
    platform::host::FileDialogs* dialogs = nullptr;

  private:
    std::optional<std::filesystem::path> app_data_;
    platform::host::StateRegistry states_;
    Runtime runtime_;
};

using InlineApp = FakeApp<InlineRuntime>;
using ThreadedApp = FakeApp<ThreadRuntime>;

struct Answer {
    enum class Kind { none, json, bytes, rejected };
    Kind kind = Kind::none;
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
            answers_.push_back(std::move(answer));
        }
        arrived_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Answer> answers_;
};

struct NullChannel : platform::host::Channel {
    void send(std::string) override {}
};

// A channel argument is the host's "__CHANNEL__:<id>" text; any other value is none. Every
// channel argument becomes `channel`, or without one a new channel that drops what it is sent.
inline std::function<platform::host::ChannelPtr(const nlohmann::json&)>
channel_lookup(platform::host::ChannelPtr channel = nullptr) {
    return [channel](const nlohmann::json& value) -> platform::host::ChannelPtr {
        if (!platform::host::channel_id_of(value))
            return nullptr;
        return channel ? channel : std::make_shared<NullChannel>();
    };
}

// A call from window "main" with no arguments yet; the caller sets `args` or `args_text`.
inline platform::host::Invocation make_invocation(std::string command,
                                                  std::shared_ptr<platform::host::Reply> reply,
                                                  platform::host::App* app = nullptr) {
    platform::host::Invocation invocation;
    invocation.command = std::move(command);
    invocation.window_label = "main";
    invocation.from_local_page = true;
    invocation.reply = std::move(reply);
    invocation.app = app;
    invocation.resolve_channel = channel_lookup();
    return invocation;
}

} // namespace test_support
