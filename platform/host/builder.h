// Start-up's view of the host: a builder to which facilities, state objects, the setup step
// and the handlers are added, which is then built with the configuration into the running
// application whose event loop the main thread enters.
#pragma once

#include "platform/host/app.h"
#include "platform/host/events.h"
#include "platform/host/facilities.h"
#include "platform/host/invocation.h"
#include "platform/host/state_registry.h"

#include <memory>

namespace app_config {
struct Context;
}

namespace platform::host {

class Application : public App {
  public:
    // Runs the event loop on the calling (main) thread. When the loop is ready the setup step
    // runs once, before the handler sees the ready event; a failed setup ends start-up with
    // a fatal error. The handler sees every run event, the exit event included. The real host
    // ends the process when the loop ends; a host driven by a test answers the exit code.
    virtual int run(RunEventHandler handler) = 0;
};

class Builder {
  public:
    virtual ~Builder() = default;

    // Facilities are prepared in the order in which they are added.
    virtual void add_facility(Facility facility) = 0;
    virtual StateRegistry& states() = 0;
    template <class T> bool manage(std::shared_ptr<T> object) {
        return states().manage<T>(std::move(object));
    }
    virtual void set_setup(SetupStep setup) = 0;
    virtual void add_window_event_listener(WindowEventHandler listener) = 0;
    // The one handler of the pages' commands; a name it does not take is refused by the host
    // with "Command {} not found".
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Told when a window's page is lost (a host whose pages cannot die ignores it).
    virtual void set_page_lost_handler(PageLostHandler handler) { (void)handler; }
    // Told of files dropped on a window whose page takes drops itself (a host without drops
    // ignores it).
    virtual void set_files_dropped_handler(FilesDroppedHandler handler) { (void)handler; }

    // Prepares the facilities and creates the configuration's windows. The application stays
    // owned by the builder; an error text when a window or a facility cannot be made.
    virtual support::Result<Application*> build(app_config::Context&& config) = 0;
};

// Text of the fatal error that ends start-up when the setup step fails.
inline std::string setup_failure_text(const std::string& error) {
    return "error while running setup: " + error;
}

} // namespace platform::host
