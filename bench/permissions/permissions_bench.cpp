// The permission check's cost on a page's call: route_invocation (the path of every call in
// both hosts: check, then the body or the shell's handler) against the same call handed
// straight to its body or handler. Run with --benchmark_repetitions=20 and compare the
// medians of each pair; warm, since every iteration after the first finds caches filled.
#include "app_config/permissions/authority.h"
#include "platform/host/plugin_commands.h"
#include "platform/host/window.h"
#include "support/fake_host.h"

#include <benchmark/benchmark.h>

using namespace platform::host;

namespace {

// Each answer ends in DoNotOptimize, so the compiler must still produce the text or bytes it would
// otherwise drop. No state is kept, so one instance can answer call after call.
class DiscardReply : public Reply {
  public:
    void resolve_json(std::string text) override { benchmark::DoNotOptimize(text.data()); }
    void resolve_bytes(Bytes bytes) override { benchmark::DoNotOptimize(bytes.data()); }
    void reject(std::string text) override { benchmark::DoNotOptimize(text.data()); }
};

// Answers with constants and does nothing on a request, so no windowing work enters the timings.
// Its label is the one that invocation() puts into each call.
class StillWindow : public Window {
  public:
    explicit StillWindow(App& app) : app_(app) {}
    const std::string& label() const override { return label_; }
    App& app() override { return app_; }
    support::Result<bool> is_visible() override { return true; }
    support::Result<bool> is_focused() override { return true; }
    support::Result<bool> is_minimized() override { return false; }
    support::Result<bool> is_maximized() override { return false; }
    support::Result<bool> is_fullscreen() override { return false; }
    support::Result<void> show() override { return {}; }
    support::Result<void> hide() override { return {}; }
    support::Result<void> set_focus() override { return {}; }
    support::Result<void> minimize() override { return {}; }
    support::Result<void> unminimize() override { return {}; }
    support::Result<void> maximize() override { return {}; }
    support::Result<void> set_fullscreen(bool) override { return {}; }
    support::Result<void> close() override { return {}; }
    support::Result<double> scale_factor() override { return 1.0; }
    support::Result<PhysicalPosition> outer_position() override { return PhysicalPosition{}; }
    support::Result<PhysicalSize> outer_size() override { return PhysicalSize{}; }
    support::Result<std::vector<Monitor>> available_monitors() override {
        return std::vector<Monitor>{};
    }
    support::Result<void> set_position(double, double) override { return {}; }
    support::Result<void> set_size(double, double) override { return {}; }
    support::Result<void> set_min_size(double, double) override { return {}; }

  private:
    App& app_;
    std::string label_ = "recordbar";
};

// Holds what both sides of each pair share, so that they differ only in the path taken. Member
// order matters: window keeps a reference to app, so app must be declared before it.
struct Fixture {
    app_config::RuntimeAuthority authority = app_config::build_runtime_authority().value();
    test_support::FakeApp<test_support::InlineRuntime> app;
    PluginCommands bodies;
    StillWindow window{app};
    std::shared_ptr<Reply> reply = std::make_shared<DiscardReply>();
    CommandHandler handler = [](Invocation& call) {
        call.reply->resolve_json("null");
        return true;
    };

    // Registers the same trivial body under each key of the authority's allowed commands. A key
    // from that table is therefore found by a direct lookup in bodies too.
    Fixture() {
        for (const auto& [key, grants] : authority.grants().allowed_commands)
            bodies.add(key, [](PluginCall& call) { call.reply->resolve_json("null"); });
    }

    // Runs inside the timed loops on checked and unchecked sides alike, so its cost cancels out
    // when a pair is compared. The arguments must be a JSON object: BM_HostCommand_SkipsCheck
    // takes them out with std::get, which throws if the variant holds another type.
    Invocation invocation(const std::string& command) {
        Invocation call;
        call.command = command;
        call.args = nlohmann::json::object();
        call.window_label = window.label();
        call.reply = reply;
        call.app = &app;
        return call;
    }
};

// Built on the first call, which each benchmark makes before its loop, so the setup stays out of
// the measured time.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The keys at both ends of the table and one with three records.
const char* const kKeys[] = {"plugin:app|bundle_type", "plugin:window|outer_size",
                             "plugin:window|unminimize"};

// The argument is an index into kKeys: 0 gives bundle_type, 2 gives unminimize. The label shows
// the key in the results in place of a bare number.
void BM_HostCommand_Checked(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string key = kKeys[state.range(0)];
    for (auto _ : state) {
        Invocation call = f.invocation(key);
        benchmark::DoNotOptimize(
            route_invocation(f.authority, f.bodies, f.handler, Caller{&f.window, true}, call));
    }
    state.SetLabel(key);
}

void BM_HostCommand_SkipsCheck(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string key = kKeys[state.range(0)];
    for (auto _ : state) {
        Invocation call = f.invocation(key);
        // The body is called without a null test, so each entry of kKeys must be a key that
        // Fixture registered.
        const PluginBody* body = f.bodies.find(call.command);
        const nlohmann::json& args = std::get<nlohmann::json>(call.args);
        // Static, so that the loop doesn't construct an empty buffer on each pass.
        static const Bytes kNone;
        PluginCall plugin{*call.app, f.window, args, kNone, call.reply, call.resolve_channel};
        (*body)(plugin);
        benchmark::DoNotOptimize(body);
    }
    state.SetLabel(key);
}

// The router with a name that is not a host command's key: our own command, or a refusal.
void BM_Routed(benchmark::State& state, const char* command) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Invocation call = f.invocation(command);
        benchmark::DoNotOptimize(
            route_invocation(f.authority, f.bodies, f.handler, Caller{&f.window, true}, call));
    }
}

// Counterpart of OwnCommand_Checked: both build the command string from a literal in each pass,
// which leaves the router as the difference.
void BM_OwnCommand_SkipsCheck(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Invocation call = f.invocation("session_chunk_write");
        benchmark::DoNotOptimize(f.handler(call));
    }
}

} // namespace

// DenseRange includes both ends, so 0 to 2 covers the three entries of kKeys; a longer table needs
// a higher end here and in the next line.
BENCHMARK(BM_HostCommand_Checked)->DenseRange(0, 2);
BENCHMARK(BM_HostCommand_SkipsCheck)->DenseRange(0, 2);
BENCHMARK_CAPTURE(BM_Routed, OwnCommand_Checked, "session_chunk_write");
BENCHMARK(BM_OwnCommand_SkipsCheck);
// This one has no unchecked counterpart, so its time stands alone.
BENCHMARK_CAPTURE(BM_Routed, Refused, "plugin:window|set_title");

BENCHMARK_MAIN();
