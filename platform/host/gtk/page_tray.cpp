// Page trays on gtk: one StatusNotifier item each, through libayatana-appindicator3, beside
// the shell's own. The library takes pictures by name, so each picture is written as a PNG
// file named after its content into the tray's folder (the page's temporary folder, else
// $XDG_RUNTIME_DIR/<identifier>/tray); the tooltip is the item's title and the title its
// label, as StatusNotifier hosts show them. A hidden tray is a passive item.
#include "platform/host/gtk/gtk_internal.h"
#include "platform/host/gtk/plugin_backend.h"
#include "platform/host/gtk/tray.h"

#include <cstdio>
#include <libayatana-appindicator/app-indicator.h>

namespace platform::host::gtk {

struct GtkPluginBackend::PageTrayIcon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr; // a reference of ours
    ~PageTrayIcon() {
        if (menu)
            g_object_unref(menu);
        if (indicator) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
    }
};

namespace {

std::filesystem::path tray_folder(const AppImpl& app, const plugins::PageTray& tray) {
    if (tray.temp_dir)
        return *tray.temp_dir;
    const char* runtime = g_get_user_runtime_dir();
    return std::filesystem::path(runtime) / app.identifier_ / "tray";
}

support::Result<std::string> write_icon(const std::filesystem::path& folder,
                                        const plugins::Picture& icon) {
    return write_tray_picture(folder, "norvane-page-tray", icon.width, icon.height, icon.rgba);
}

} // namespace

support::Result<void> GtkPluginBackend::show_tray(const plugins::PageTray& tray,
                                                  plugins::MenuActivation on_pick) {
    auto folder = tray_folder(app_, tray);
    std::string icon_name = "application-x-executable";
    if (tray.icon && tray.icon->width > 0) {
        auto written = write_icon(folder, *tray.icon);
        if (!written)
            return written.error();
        icon_name = *written;
    }
    add_to_icon_theme_path(folder);
    auto& icon = trays_[tray.id];
    if (!icon) {
        icon = std::make_unique<PageTrayIcon>();
        icon->indicator =
            app_indicator_new_with_path(tray.id.c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
        if (icon->indicator == nullptr) {
            trays_.erase(tray.id);
            return support::make_error("cannot create the tray icon " + tray.id);
        }
    }
    app_indicator_set_icon_theme_path(icon->indicator, folder.c_str());
    app_indicator_set_icon_full(icon->indicator, icon_name.c_str(), tray.tooltip.c_str());
    app_indicator_set_title(icon->indicator, tray.tooltip.c_str());
    app_indicator_set_label(icon->indicator, tray.title.c_str(), "");
    // The item is exported with a menu always; an empty one where the page set none.
    plugins::MenuNode empty;
    GtkWidget* menu = build_menu(tray.menu ? *tray.menu : empty, false, std::move(on_pick));
    g_object_ref_sink(menu);
    app_indicator_set_menu(icon->indicator, GTK_MENU(menu));
    if (icon->menu)
        g_object_unref(icon->menu);
    icon->menu = menu;
    app_indicator_set_status(icon->indicator, tray.visible ? APP_INDICATOR_STATUS_ACTIVE
                                                           : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

GtkPluginBackend::GtkPluginBackend(AppImpl& app) : app_(app) {}
GtkPluginBackend::~GtkPluginBackend() = default;

void GtkPluginBackend::remove_tray(const std::string& id) {
    trays_.erase(id);
}

} // namespace platform::host::gtk
