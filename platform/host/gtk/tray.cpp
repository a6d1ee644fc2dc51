/*
 * Shows a tray item with a picture, a title and a menu through the appindicator library.
 * GtkTray::create writes the picture, makes its folder known to the icon theme, creates the
 * indicator and then gives it the menu before activating it. Impl keeps the indicator and the
 * current menu for the later setters, which use the same helpers as create. A chosen menu entry
 * comes back through on_activate, which passes its id to the handler together with the App.
 */
#include "platform/host/gtk/tray.h"

#include "platform/host/app.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <system_error>

namespace platform::host::gtk {

// The caller must pass width * height * 4 bytes, rows packed without padding; Impl::write_icon
// checks this before calling.
support::Result<std::string> write_tray_picture(const std::filesystem::path& folder,
                                                const std::string& prefix, std::uint32_t width,
                                                std::uint32_t height,
                                                const std::vector<std::uint8_t>& rgba) {
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (std::uint8_t byte : rgba)
        hash = (hash ^ byte) * 1099511628211ull;
    char digest[24];
    // Padded to 16 hex digits, which with the ending null byte fit the 24 characters.
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
    const std::string name = prefix + "-" + digest;
    // A failure to create the folder is not reported here; saving the file then fails and gives
    // the error.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path file = folder / (name + ".png");
    // The pixbuf borrows the pixels without copying them, so rgba must stay alive until the unref
    // below. A row takes width * 4 bytes: 88 for a picture 22 wide.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(width), static_cast<int>(height),
                                                 static_cast<int>(width * 4), nullptr, nullptr);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = std::string("cannot write the tray picture: ") + error->message;
        g_error_free(error);
        return support::make_error(text);
    }
    return name;
}

std::string menu_label_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skips the second "&" of a pair: "a&&b" becomes "a&b" and "&&&" becomes "&&". A single
        // "&" stays.
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            ++i;
    }
    return out;
}

struct GtkTray::Impl {
    App* app = nullptr;
    TrayMenuHandler on_menu_event;
    std::filesystem::path icon_folder;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr; // owned through a reference of ours

    ~Impl() {
        if (menu)
            g_object_unref(menu);
        if (indicator)
            g_object_unref(indicator);
    }

    support::Result<std::string> write_icon(const Image& icon) {
        // The cast makes the product a size_t before multiplying. A 22 by 22 picture must have
        // 1936 bytes.
        if (icon.width == 0 || icon.height == 0 ||
            icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
            return support::make_error("the tray picture is not RGBA of its size");
        return write_tray_picture(icon_folder, "norvane-tray", icon.width, icon.height, icon.rgba);
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "norvane-id"));
        if (self->on_menu_event)
            self->on_menu_event(*self->app, id ? id : "");
    }

    GtkWidget* build_menu(const Menu& entries) {
        GtkWidget* built = gtk_menu_new();
        for (const auto& entry : entries) {
            GtkWidget* widget = nullptr;
            if (entry.kind == MenuEntry::Kind::Separator) {
                widget = gtk_separator_menu_item_new();
            } else {
                widget = gtk_menu_item_new_with_label(menu_label_text(entry.text).c_str());
                gtk_widget_set_sensitive(widget, entry.enabled);
                // The item owns this copy of the id and frees it with itself, so the entries
                // passed in need not outlive the call.
                g_object_set_data_full(G_OBJECT(widget), "norvane-id", g_strdup(entry.id.c_str()),
                                       g_free);
                // The handler holds a bare pointer to this Impl. Its address stays the same when
                // create moves the unique_ptr into the GtkTray.
                g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(built), widget);
        }
        // Only shown items are exported.
        gtk_widget_show_all(built);
        // A new widget has a floating reference; sinking it gives us a full one, which use_menu
        // takes over.
        return GTK_WIDGET(g_object_ref_sink(built));
    }

    void use_menu(GtkWidget* next) {
        // The indicator gets the new menu before our reference to the old one is dropped, so it is
        // not left with a menu that may already be freed.
        app_indicator_set_menu(indicator, GTK_MENU(next));
        if (menu)
            g_object_unref(menu);
        menu = next;
    }
};

GtkTray::GtkTray(std::unique_ptr<Impl> impl, std::string id)
    : impl_(std::move(impl)), id_(std::move(id)) {}

GtkTray::~GtkTray() = default;

void add_to_icon_theme_path(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr)
        return;
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool known = false;
    for (gint i = 0; i < count && !known; ++i)
        known = folder == path[i];
    // GTK hands out a copy of the path list, which is ours to free once compared.
    g_strfreev(path);
    if (!known)
        gtk_icon_theme_append_search_path(theme, folder.c_str());
}

support::Result<std::unique_ptr<GtkTray>> GtkTray::create(App& app, TrayDefinition definition,
                                                          std::filesystem::path icon_folder) {
    auto impl = std::make_unique<Impl>();
    impl->app = &app;
    impl->on_menu_event = std::move(definition.on_menu_event);
    impl->icon_folder = std::move(icon_folder);
    auto icon = impl->write_icon(definition.icon);
    // Leaving early is fine here and below: Impl's destructor skips whatever is still null.
    if (!icon)
        return icon.error();
    add_to_icon_theme_path(impl->icon_folder);
    impl->indicator = app_indicator_new_with_path(definition.id.c_str(), icon->c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  impl->icon_folder.c_str());
    if (impl->indicator == nullptr)
        return support::make_error("cannot create the tray icon " + definition.id);
    app_indicator_set_title(impl->indicator, definition.tooltip.c_str());
    app_indicator_set_icon_full(impl->indicator, icon->c_str(), definition.tooltip.c_str());
    impl->use_menu(impl->build_menu(definition.menu));
    // Activated last, since a new indicator starts out passive; by now it has its picture, title
    // and menu.
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The constructor is private, so make_unique cannot reach it. The id is moved only here
    // because the steps above still read it.
    return std::unique_ptr<GtkTray>(new GtkTray(std::move(impl), std::move(definition.id)));
}

support::Result<void> GtkTray::set_tooltip(const std::string& text) {
    app_indicator_set_title(impl_->indicator, text.c_str());
    return {};
}

support::Result<void> GtkTray::set_icon(const Image& icon) {
    auto name = impl_->write_icon(icon);
    if (!name)
        return name.error();
    // The current title is passed again as the picture's description, so a text from set_tooltip
    // carries over to the new icon.
    app_indicator_set_icon_full(impl_->indicator, name->c_str(),
                                app_indicator_get_title(impl_->indicator));
    return {};
}

support::Result<void> GtkTray::set_menu(const Menu& menu) {
    impl_->use_menu(impl_->build_menu(menu));
    return {};
}

} // namespace platform::host::gtk
