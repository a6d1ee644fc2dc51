#include "lib/lifecycle.h"

#include "lib/state.h"

namespace norvane_lib {

void on_window_event(platform::host::Window&, platform::host::WindowEvent&) {}

void on_run_event(platform::host::App&, platform::host::RunEvent&) {}

void show_main_window(platform::host::App& app) {
    if (auto* flag = app.states().try_get<TrayPolicyFlag>())
        flag->value.exchange(false);
    platform::host::Window* main = app.window("main");
    if (main == nullptr)
        return;
    // Each request is tried whatever the one before answered.
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
    app.emit("main-window-shown", "null");
}

void on_second_instance(platform::host::App& app, std::vector<std::string> args, std::string) {
    if (auto* deep_link = app.deep_link())
        deep_link->handle_cli_args(args);
    show_main_window(app);
}

} // namespace norvane_lib
