// The platform facilities that start-up registers with the host's builder, in its order,
// with the settings each takes. The host keeps them and serves their work; the facilities'
// own settings (the deep-link scheme, the updater's endpoint) come from the configuration.
#pragma once

#include "platform/host/events.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>
#include <vector>

namespace platform::host {

class PluginCommands;

struct SingleInstanceFacility {
    SecondInstanceHandler on_second_instance;
};
struct DeepLinkFacility {};
struct NotificationsFacility {};
struct AutostartFacility {
    std::string entry_name;             // the login entry's name
    std::vector<std::string> arguments; // the arguments the entry starts the program with
};
// What the host tells the self-updater about the running program.
struct UpdaterHostInfo {
    std::string version;              // the application's version
    std::filesystem::path executable; // the program's own executable file
};
// The self-updater: the shell hands over what adds its command bodies ("plugin:updater|...");
// the host calls it while it is built, with the configuration's "updater" entry.
struct UpdaterFacility {
    std::function<void(PluginCommands& bodies, const nlohmann::json& settings,
                       const UpdaterHostInfo& host)>
        add_bodies;
};
struct ProcessFacility {};
struct DialogFacility {};
struct GlobalShortcutFacility {
    std::vector<std::string> shortcuts;
};

using Facility =
    std::variant<SingleInstanceFacility, DeepLinkFacility, NotificationsFacility, AutostartFacility,
                 UpdaterFacility, ProcessFacility, DialogFacility, GlobalShortcutFacility>;

// The facility's name as diagnostics and tests spell it ("single-instance", "deep-link", ...).
const char* facility_name(const Facility& facility);

// The deep-link facility: takes the argument list of a launch and announces the links of
// the configured scheme in it to the pages.
class DeepLink {
  public:
    virtual ~DeepLink() = default;
    virtual void handle_cli_args(const std::vector<std::string>& args) = 0;
    // The links of the scheme that the latest launch carried (the program's own, or the one
    // a second launch handed over); empty when it carried none.
    virtual std::vector<std::string> current() const { return {}; }
};

} // namespace platform::host
