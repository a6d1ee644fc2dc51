#include "platform/host/gtk/plugin_bodies.h"

#include "platform/host/gtk/gtk_internal.h"

namespace platform::host::gtk {

GtkWindow* native_window(Window& window) {
    auto* own = dynamic_cast<GtkWindowImpl*>(&window);
    return own && !own->destroyed ? own->window : nullptr;
}

WebKitWebView* native_view(Window& window) {
    auto* own = dynamic_cast<GtkWindowImpl*>(&window);
    return own && !own->destroyed ? own->view : nullptr;
}

// Each group's file declares its add_<group>_bodies in plugin_bodies.h and is called here.
void add_plugin_bodies(PluginCommands& bodies) {
    add_notification_bodies(bodies);
    add_message_dialog_bodies(bodies);
    add_deep_link_process_bodies(bodies);
    add_global_shortcut_bodies(bodies);
}

} // namespace platform::host::gtk
