// Just enough of a host to send store commands through the dispatcher: tasks run at once on
// the calling thread, the data folder is the one the test names, and the one answer is
// kept.
#pragma once

#include "lib/dispatch.h"
#include "platform/host/app.h"
#include "platform/host/invocation.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace store_test {

class InlineRuntime : public platform::host::TaskRuntime {
  public:
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { job(); }
};

class InlineApp : public platform::host::App {
  public:
    explicit InlineApp(std::optional<std::filesystem::path> app_data)
        : app_data_(std::move(app_data)) {}
    platform::host::StateRegistry& states() override { return states_; }
    platform::host::TaskRuntime& runtime() override { return runtime_; }
    void emit(std::string_view, std::string) override {}
    platform::host::Window* window(std::string_view) override { return nullptr; }
    std::optional<std::filesystem::path> app_data_dir() override { return app_data_; }
    void exit(int) override {}
    void restart() override {}

  private:
    std::optional<std::filesystem::path> app_data_;
    platform::host::StateRegistry states_;
    InlineRuntime runtime_;
};

struct KeptAnswer {
    enum class Kind { none, json, bytes, rejected } kind = Kind::none;
    std::string text; // the JSON text or the rejection
    platform::host::Bytes bytes;
};

class KeepingReply : public platform::host::Reply {
  public:
    void resolve_json(std::string json_text) override {
        answer = {KeptAnswer::Kind::json, std::move(json_text), {}};
    }
    void resolve_bytes(platform::host::Bytes bytes) override {
        answer = {KeptAnswer::Kind::bytes, {}, std::move(bytes)};
    }
    void reject(std::string text) override {
        answer = {KeptAnswer::Kind::rejected, std::move(text), {}};
    }
    KeptAnswer answer;
};

// Invokes the command as a page would, its arguments as the page's JSON text (the host
// hands that on unparsed), and answers what the page received.
inline KeptAnswer invoke_with_text(InlineApp& app, const std::string& command,
                                   std::string args_text) {
    auto reply = std::make_shared<KeepingReply>();
    platform::host::Invocation invocation;
    invocation.command = command;
    invocation.args = nlohmann::json();
    invocation.args_text = std::move(args_text);
    invocation.window_label = "main";
    invocation.reply = reply;
    invocation.app = &app;
    if (!norvane_lib::dispatch_invoke(invocation))
        return {KeptAnswer::Kind::rejected, "not dispatched", {}};
    return reply->answer;
}

} // namespace store_test
