// The window-event and run-event handlers that start-up installs, and the hand-over of a
// second launch to the running instance.
#pragma once

#include "platform/host/app.h"
#include "platform/host/events.h"
#include "platform/host/window.h"

#include <string>
#include <vector>

namespace norvane_lib {

// Every event of every window. Closing, hiding and the geometry save belong to the window
// lifecycle module; until it is filled in, a close goes ahead.
void on_window_event(platform::host::Window& window, platform::host::WindowEvent& event);
// Every run event, the exit event included; until the lifecycle module fills it in, every
// exit request goes ahead.
void on_run_event(platform::host::App& app, platform::host::RunEvent& event);

// Clears the tray flag, then shows, restores and focuses "main" and tells every window.
void show_main_window(platform::host::App& app);
// A second launch: its arguments go to the deep-link facility whole, an audio file among
// them waits to be opened, and the main window comes up whatever they were.
void on_second_instance(platform::host::App& app, std::vector<std::string> args, std::string cwd);

// Puts the audio file that a launch's arguments name (relative to cwd) into the opened-file
// slot, where the front end takes it when its main window is shown or its page starts.
void offer_launch_file(const std::vector<std::string>& args, const std::string& cwd);

} // namespace norvane_lib
