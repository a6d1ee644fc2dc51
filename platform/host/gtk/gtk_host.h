// gtk: the real host on Linux. GTK3 + WebKitGTK 4.1 on GDK's X11 backend, one GtkWindow and
// WebKitWebView per window of the configuration. Pages come from the embedded front end on
// the "norvane" scheme (or, in a development build, from the development server);
// invocations arrive as script messages from the top document of our own pages only and are
// answered from any thread; events and channel messages reach the pages through a script
// injected at document start. The single-instance guard is GApplication's. No tray,
// autostart or updater here.
#pragma once

#include "platform/host/builder.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::host::gtk {

class GtkHostBuilder : public Builder {
  public:
    // The program's own argument list, forwarded whole to a running instance.
    GtkHostBuilder(int argc, char** argv);
    ~GtkHostBuilder() override;

    void add_facility(Facility facility) override;
    StateRegistry& states() override;
    void set_setup(SetupStep setup) override;
    void add_window_event_listener(WindowEventHandler listener) override;
    void set_command_handler(CommandHandler handler) override;
    void set_page_lost_handler(PageLostHandler handler) override;
    void set_files_dropped_handler(FilesDroppedHandler handler) override;
    support::Result<Application*> build(app_config::Context&& config) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Starts the program again with WebKit's allocator switched to the system's, unless it already
// is; returns only then, or when starting again fails (the program runs on as it is). Called
// first thing in main: the switch is read from the environment before main runs, and the web
// processes inherit it.
void use_system_allocator_for_web_engine(char** argv);

// The script each of our top documents gets at document start: window.norvane = {invoke,
// listen, emit, Channel}, in a document whose origin is one of `origins` only.
std::string page_bridge_script(const std::vector<std::string>& origins);

// The private end of the bridge, for the bridge's own script world: it takes the page's calls,
// messages of the window to itself, and hands them to the host's message handler, in a top
// document whose origin is one of `origins` only.
std::string private_bridge_script(const std::vector<std::string>& origins);

// The page scheme and the origin of our embedded pages.
inline constexpr const char* kPageScheme = "norvane";
inline constexpr const char* kPageOrigin = "norvane://localhost";
// The script world that holds the bridge's private end, and the name of the message handler
// that only that world can reach.
inline constexpr const char* kBridgeWorld = "norvane-bridge";
inline constexpr const char* kInvocationHandler = "norvane";

} // namespace platform::host::gtk
