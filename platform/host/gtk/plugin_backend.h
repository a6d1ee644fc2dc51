// gtk: what the host's own commands need beyond App and Window. Menus are GtkMenus built
// afresh from the page's menu resources (pop-ups at the pointer, menu bars above the page);
// pictures decode with gdk-pixbuf; the badge count is the launcher entry's count, sent as the
// com.canonical.Unity.LauncherEntry signal that docks and panels read (a desktop without one
// shows nothing); page trays are StatusNotifier items beside the shell's own.
#pragma once

#include "platform/host/plugins/plugins.h"

#include <map>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace platform::host::gtk {

class AppImpl;

class GtkPluginBackend : public plugins::Backend {
  public:
    explicit GtkPluginBackend(AppImpl& app);
    ~GtkPluginBackend() override;

    std::string host_version() override;
    std::vector<std::string> window_labels() override;
    support::Result<void> create_window(const app_config::WindowConfig& config) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload) override;
    support::Result<PhysicalPosition> cursor_position() override;
    support::Result<plugins::Picture> decode_image(const Bytes& encoded) override;
    support::Result<plugins::Picture> load_image(const std::filesystem::path& path) override;
    support::Result<void> set_badge_count(std::optional<std::int64_t> count) override;
    support::Result<void> popup_menu(Window& window, const plugins::MenuNode& menu,
                                     std::optional<PhysicalPosition> at,
                                     plugins::MenuActivation on_pick) override;
    support::Result<void> set_window_menu(Window& window, const plugins::MenuNode* menu,
                                          plugins::MenuActivation on_pick) override;
    void edit(Window& window, std::string_view command) override;
    support::Result<void> show_tray(const plugins::PageTray& tray,
                                    plugins::MenuActivation on_pick) override;
    void remove_tray(const std::string& id) override;

    struct PageTrayIcon;

  private:
    AppImpl& app_;
    std::map<std::string, std::unique_ptr<PageTrayIcon>> trays_;
};

// A GtkMenu (or, for a bar, a GtkMenuBar) of the node's entries; a pick calls on_pick with the
// entry's resource id. The widget is floating.
GtkWidget* build_menu(const plugins::MenuNode& menu, bool bar, plugins::MenuActivation on_pick);

} // namespace platform::host::gtk
