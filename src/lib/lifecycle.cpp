/*
 * Brings the main window up and passes a second launch on to the running instance. A launch's
 * audio file goes into a shared, locked slot, where a later file replaces an earlier one. The
 * window and run events pass through untouched.
 */
#include "lib/lifecycle.h"

#include "files/opened_file.h"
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

void on_second_instance(platform::host::App& app, std::vector<std::string> args, std::string cwd) {
    // The slot is filled before show_main_window emits its event, because the front end looks
    // there when the window is shown.
    offer_launch_file(args, cwd);
    if (auto* deep_link = app.deep_link())
        deep_link->handle_cli_args(args);
    show_main_window(app);
}

void offer_launch_file(const std::vector<std::string>& args, const std::string& cwd) {
    if (auto path = files::audio_file_to_open(args, cwd))
        *files::pending_opened_file().lock() = std::move(*path);
}

} // namespace norvane_lib
