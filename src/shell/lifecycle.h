// The window lifecycle: closing a window hides it (the main window's geometry saved first),
// a soft quit puts the main window away and keeps the program in the tray, and the process
// ends only through an exit that carries a code. Also the hand-over of a second launch.
// Everything here runs on the main thread; every host request and emit ignores its failure.
#pragma once

#include "platform/host/app.h"
#include "platform/host/events.h"
#include "platform/host/window.h"

#include <atomic>
#include <string>
#include <vector>

namespace norvane_lib {

// True only while a close takes a full-screen window out of full screen before hiding it.
extern std::atomic<bool> LEAVING_FULLSCREEN;

// Every event of every window: a close request is prevented, the main window's geometry is
// saved, and the window is hidden.
void on_window_event(platform::host::Window& window, platform::host::WindowEvent& event);
// Every run event: the exit event saves the main window's geometry; an exit request without
// a code becomes a soft quit with "quit-intercepted" "system"; one with a code goes ahead.
void on_run_event(platform::host::App& app, platform::host::RunEvent& event);

// Hides a window that was asked to close, taking it out of full screen first.
void hide_window_on_close(platform::host::Window& window);
// Hides a window; for "main" every window hears "main-window-hidden", hidden or not.
void hide_window(platform::host::Window& window);
// Clears the tray flag, then shows, restores and focuses "main" and tells every window.
void show_main_window(platform::host::App& app);
// Queues a close of "main" (handled on a later turn) and sets the tray flag; emits nothing.
void soft_quit(platform::host::App& app);
// A second launch: its arguments go to the deep-link facility whole, an audio file among
// them waits to be opened, and the main window comes up whatever they were.
void on_second_instance(platform::host::App& app, std::vector<std::string> args, std::string cwd);

// Puts the audio file that a launch's arguments name (relative to cwd) into the opened-file
// slot, where the front end takes it when its main window is shown or its page starts.
void offer_launch_file(const std::vector<std::string>& args, const std::string& cwd);

} // namespace norvane_lib
