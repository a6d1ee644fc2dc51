// gtk: the real host on Linux. GTK3 + WebKitGTK 4.1 on GDK's X11 backend, one GtkWindow and
// WebKitWebView per window of the configuration. Pages come from the embedded front end on
// the "norvane" scheme (or, in a development build, from the development server);
// invocations arrive as fetch POSTs on the "norvane-ipc" scheme and are answered from any
// thread; events and channel messages reach the pages through a script injected at document
// start. The single-instance guard is GApplication's. No tray, autostart or updater here.
#pragma once

#include "platform/host/builder.h"

#include <memory>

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
    support::Result<Application*> build(app_config::Context&& config) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The script each page gets at document start: window.norvane = {invoke, listen, emit,
// Channel}.
extern const char* const kPageBridgeScript;

// The page scheme, the invocation scheme, and the origin of our embedded pages.
inline constexpr const char* kPageScheme = "norvane";
inline constexpr const char* kIpcScheme = "norvane-ipc";
inline constexpr const char* kPageOrigin = "norvane://localhost";

} // namespace platform::host::gtk
