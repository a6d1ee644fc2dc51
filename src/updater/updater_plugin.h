// The self-updater's commands as the host offers them to pages, once the permission check
// has let a call through:
//   "plugin:updater|check"                -> {"available", "version", "currentVersion", "notes",
//   "date"} "plugin:updater|download"             {onEvent?: channel} -> {"version"}
//   "plugin:updater|install"              -> {"version"}
//   "plugin:updater|download_and_install" {onEvent?: channel} -> {"version"}
// The channel hears {"event": "started", "contentLength": n|null}, then
// {"event": "progress", "downloaded": n, "contentLength": n|null} as the file arrives, and
// {"event": "finished", "downloaded": n}. Every step runs on the blocking pool; a failure
// rejects the call with its text.
#pragma once

#include "platform/host/facilities.h"
#include "platform/host/plugin_commands.h"
#include "updater/updater.h"

#include <memory>

namespace updater {

void add_updater_bodies(platform::host::PluginCommands& bodies, std::shared_ptr<Updater> updater);

// The facility's part for the host: the updater made from the configuration's "updater"
// entry. Settings that cannot be used make every command answer why.
void add_configured_updater_bodies(platform::host::PluginCommands& bodies,
                                   const nlohmann::json& settings,
                                   const platform::host::UpdaterHostInfo& host);

} // namespace updater
