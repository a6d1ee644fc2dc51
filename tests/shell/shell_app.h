// The shell started as the program starts it (facilities, state objects, handlers, the
// dispatcher, the run-event handler) on the headless host, with its data folder in a
// temporary folder.
#pragma once

#include "app/setup.h"
#include "commands/dispatch.h"
#include "platform/host/headless/headless.h"
#include "shell/lifecycle.h"
#include "shell/state.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace shell_test {

// A monitor whose work area and scale are all a test cares about.
inline platform::host::Monitor work_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                         std::uint32_t height, double scale = 1.0) {
    platform::host::Monitor monitor;
    monitor.position = {x, y};
    monitor.size = {width, height};
    monitor.scale = scale;
    return monitor;
}

using platform::host::headless::Call;
using platform::host::headless::EmittedEvent;
using platform::host::headless::HeadlessApp;
using platform::host::headless::HeadlessWindow;

struct ShellApp {
    test_support::TempDir data;
    platform::host::headless::HeadlessBuilder builder;
    HeadlessApp* app = nullptr;
    int run_result = -1;

    // prepare runs on the app before start-up (e.g. to leave files in the data folder).
    explicit ShellApp(std::vector<platform::host::headless::WindowDefinition> windows =
                          platform::host::headless::default_window_definitions(),
                      std::function<void(HeadlessApp&)> prepare = nullptr) {
        norvane_lib::register_facilities(builder, "com.kestrova.norvane.desktop");
        norvane_lib::register_state_objects(builder);
        norvane_lib::install_handlers(builder, norvane_lib::dispatch_invoke);
        auto built = builder.build_with(windows);
        app = builder.app();
        app->set_app_data_dir(data.path());
        if (prepare)
            prepare(*app);
        run_result = (*built)->run(norvane_lib::on_run_event);
    }

    HeadlessWindow& window(const std::string& label) { return *app->headless_window(label); }
    std::filesystem::path file(const std::string& name) const { return data.path() / name; }
    bool tray_flag() { return app->states().try_get<norvane_lib::TrayPolicyFlag>()->value; }
    void set_tray_flag(bool value) {
        app->states().try_get<norvane_lib::TrayPolicyFlag>()->value = value;
    }
    // The answer of a command from "main": its JSON text, or "rejected: <text>".
    std::string invoke(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto answer = app->invoke("main", command, std::move(args)).wait();
        if (answer.kind == platform::host::headless::Answer::Kind::Rejected)
            return "rejected: " + answer.text;
        return answer.text;
    }
    // Calls and events from here on.
    void forget() { mark_calls = app->calls().size(), mark_events = app->events().size(); }
    std::vector<Call> new_calls() const {
        auto all = app->calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark_calls), all.end()};
    }
    std::vector<EmittedEvent> new_events() const {
        auto all = app->events();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark_events), all.end()};
    }
    std::size_t mark_calls = 0;
    std::size_t mark_events = 0;
};

} // namespace shell_test
