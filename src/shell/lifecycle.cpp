/*
 * Turns window, run and second-launch events into saving, hiding and showing the main window. A
 * close request is prevented and ends in a hide; an exit request without a code becomes a soft
 * quit, whose close of the main window comes back through on_window_event. The tray flag is set by
 * soft_quit and cleared by show_main_window.
 */
#include "shell/lifecycle.h"

#include "files/opened_file.h"
#include "shell/geometry.h"
#include "shell/state.h"

namespace norvane_lib {

namespace host = platform::host;

std::atomic<bool> LEAVING_FULLSCREEN{false};

void on_window_event(host::Window& window, host::WindowEvent& event) {
    if (event.kind == host::WindowEvent::Kind::MonitorsChanged && window.label() == "main")
        keep_main_window_on_monitors(window);
    if (event.kind != host::WindowEvent::Kind::CloseRequested)
        return;
    event.prevent_close();
    // Saving must come before hiding, since hiding first leaves full screen and the saved flag
    // would be lost.
    if (window.label() == "main")
        save_main_window_state(window);
    hide_window_on_close(window);
}

void hide_window_on_close(host::Window& window) {
    auto fullscreen = window.is_fullscreen();
    // A failed query is treated as not full screen, so the window is still hidden.
    if (!fullscreen || !*fullscreen) {
        hide_window(window);
        return;
    }
    // A second close while the first one leaves full screen: the first one hides.
    if (LEAVING_FULLSCREEN.exchange(true))
        return;
    (void)window.set_fullscreen(false);
    hide_window(window);
    // Cleared only after the hide, so a close that arrives in between returns early.
    LEAVING_FULLSCREEN.exchange(false);
}

void hide_window(host::Window& window) {
    (void)window.hide();
    if (window.label() == "main")
        window.app().emit("main-window-hidden", "null");
}

void show_main_window(host::App& app) {
    // The flag is cleared even when there is no main window to show.
    if (auto* flag = app.states().try_get<TrayPolicyFlag>())
        flag->value.exchange(false);
    host::Window* main = app.window("main");
    if (main == nullptr)
        return;
    // Each request is tried whatever the one before answered.
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
    app.emit("main-window-shown", "null");
}

void soft_quit(host::App& app) {
    if (host::Window* main = app.window("main"))
        (void)main->close();
    if (auto* flag = app.states().try_get<TrayPolicyFlag>())
        flag->value.exchange(true);
}

void on_run_event(host::App& app, host::RunEvent& event) {
    switch (event.kind) {
    case host::RunEvent::Kind::Exit:
        if (host::Window* main = app.window("main"))
            save_main_window_state(*main);
        return;
    case host::RunEvent::Kind::ExitRequested:
        if (event.exit_code)
            return; // an explicit exit goes ahead
        // Without this the exit would go ahead in spite of the soft quit.
        event.prevent_exit();
        soft_quit(app);
        app.emit("quit-intercepted", "\"system\"");
        return;
    case host::RunEvent::Kind::Ready:
        return;
    }
}

void on_second_instance(host::App& app, std::vector<std::string> args, std::string cwd) {
    // The file goes into its slot before the window is shown, because showing is what prompts the
    // front end to look there.
    offer_launch_file(args, cwd);
    if (auto* deep_link = app.deep_link())
        deep_link->handle_cli_args(args);
    show_main_window(app);
}

void offer_launch_file(const std::vector<std::string>& args, const std::string& cwd) {
    // A new file replaces one still waiting; arguments without an audio file leave the slot alone.
    if (auto path = files::audio_file_to_open(args, cwd))
        *files::pending_opened_file().lock() = std::move(*path);
}

} // namespace norvane_lib
