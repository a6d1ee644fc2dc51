// gtk: the bodies of the host's own commands ("plugin:<group>|<command>"), one file a group
// beside this one (plugin_window.cpp, plugin_menu.cpp, ...), each adding its keys through its
// add_<group>_bodies. The permission check has already allowed every call a body sees; bodies
// run on the main thread and may answer later from any thread.
#pragma once

#include "platform/host/plugin_commands.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace platform::host::gtk {

// The native handles of a window of this backend; null when the window has gone.
GtkWindow* native_window(Window& window);
WebKitWebView* native_view(Window& window);

// The notification group's bodies (notifications.cpp).
void add_notification_bodies(PluginCommands& bodies);
// The message box of the dialog group (message_dialog.cpp).
void add_message_dialog_bodies(PluginCommands& bodies);
// The deep-link group's get_current and the process group's restart (deep_link_process.cpp).
void add_deep_link_process_bodies(PluginCommands& bodies);
// The global-shortcut group's bodies (global_shortcuts.cpp).
void add_global_shortcut_bodies(PluginCommands& bodies);

// Every body this backend has.
void add_plugin_bodies(PluginCommands& bodies);

} // namespace platform::host::gtk
