/*
 * Turns page requests for menus, pictures, events, badge counts and edit commands into GTK, GDK,
 * WebKitGTK and D-Bus calls. Menu trees pass through build, which wraps the pick callback once and
 * lets fill_menu recurse over the entries; activating an item then comes back through
 * on_item_activate with that entry's rid. Both picture loaders end in picture_of, which yields
 * tightly packed RGBA. Calls that receive a Window first pass it through own, so a window already
 * marked destroyed is never touched. State that outlives a call sits in the window itself: its
 * menu bar and the accelerator group that belongs to it.
 */
#include "platform/host/gtk/plugin_backend.h"

#include "platform/host/gtk/gtk_internal.h"

#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::host::gtk {

namespace {

// ---------------------------------------------------------------- pictures

support::Result<plugins::Picture> picture_of(GdkPixbuf* pixbuf) {
    // Takes over the caller's reference to pixbuf. The conversion makes a new pixbuf, so the
    // source is released straight after it, before the null check, and the error path leaks
    // nothing.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    if (rgba == nullptr)
        return support::make_error("the picture cannot be converted to RGBA");
    plugins::Picture picture;
    picture.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    picture.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    // Widening to size_t first keeps the product from wrapping in 32 bits: 40000 x 40000 x 4 is
    // 6.4 billion bytes, past the 4.29 billion that a uint32 holds.
    picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
    // Rows are copied one at a time because the source may pad each row up to its stride, while
    // Picture holds none. At width 10, row 2 lands at byte 80 of the copy but is read from 2 *
    // stride.
    for (std::uint32_t row = 0; row < picture.height; ++row)
        std::memcpy(picture.rgba.data() + std::size_t{row} * picture.width * 4,
                    pixels + static_cast<std::ptrdiff_t>(row) * stride, picture.width * 4);
    g_object_unref(rgba);
    return picture;
}

// Takes ownership of error and frees it once its message is copied into text. A null error is
// accepted and reads as "unknown error".
support::Result<plugins::Picture> failed(const char* what, GError* error) {
    std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return support::make_error(text);
}

// A floating pixbuf over a copy of the picture's pixels.
GdkPixbuf* pixbuf_of(const plugins::Picture& picture) {
    // The pixbuf does not copy what it is given, so it gets a block of its own, which the destroy
    // callback frees with the last reference. The picture may therefore go away first. Its rgba
    // must hold width * height * 4 bytes, since the row stride is passed as width * 4. The caller
    // has to unref the result.
    auto* copy = static_cast<guint8*>(g_memdup2(picture.rgba.data(), picture.rgba.size()));
    return gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width),
        static_cast<int>(picture.height), static_cast<int>(picture.width * 4),
        [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

// ---------------------------------------------------------------- menus

// "CmdOrCtrl+Shift+S" as a GDK key and modifiers; nothing when it names no key.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers) {
    // Both outputs are reset first, so they are defined even when the result is false. Each part
    // between plus signs either adds a modifier or sets the key; with several keys the last one
    // wins.
    key = 0;
    modifiers = static_cast<GdkModifierType>(0);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        // "Ctrl++" has size 6: the first part ends at 4, the next search starts at 5 and finds the
        // plus there. As it is the last character, end moves to 6 and the part becomes "+" instead
        // of an empty string. "Ctrl+" ends in an empty part, which is skipped, so it names no key.
        if (end == start && end + 1 == text.size()) // a trailing "+" is the plus key
            end = text.size();
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        std::string lower = part;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
            lower == "control" || lower == "cmd" || lower == "command")
            modifiers = static_cast<GdkModifierType>(modifiers | GDK_CONTROL_MASK);
        else if (lower == "shift")
            modifiers = static_cast<GdkModifierType>(modifiers | GDK_SHIFT_MASK);
        else if (lower == "alt" || lower == "option")
            modifiers = static_cast<GdkModifierType>(modifiers | GDK_MOD1_MASK);
        else if (lower == "super" || lower == "meta")
            modifiers = static_cast<GdkModifierType>(modifiers | GDK_SUPER_MASK);
        else if (part.size() == 1)
            key = gdk_unicode_to_keyval(
                static_cast<guint32>(std::tolower(static_cast<unsigned char>(part[0]))));
        else if (!part.empty()) {
            static const std::map<std::string, const char*> names = {
                {"enter", "Return"},   {"return", "Return"},
                {"esc", "Escape"},     {"escape", "Escape"},
                {"space", "space"},    {"tab", "Tab"},
                {"delete", "Delete"},  {"backspace", "BackSpace"},
                {"up", "Up"},          {"down", "Down"},
                {"left", "Left"},      {"right", "Right"},
                {"home", "Home"},      {"end", "End"},
                {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
                {"insert", "Insert"},  {"plus", "plus"}};
            auto found = names.find(lower);
            // Names outside the table go to GDK in their original spelling, because its lookup is
            // case-sensitive: "F5" is found, "f5" is not. An unknown name clears the key, even one
            // set by an earlier part.
            key = gdk_keyval_from_name(found != names.end() ? found->second : part.c_str());
            if (key == GDK_KEY_VoidSymbol)
                key = 0;
        }
        // When the last part ends at text.size(), this steps one past it and ends the loop; an
        // empty text gets a single pass with an empty part.
        start = end + 1;
    }
    return key != 0;
}

// What an item needs to report its activation. Each item owns one Pick, deleted with the item's
// data, while the callback is shared by the whole menu tree.
struct Pick {
    std::shared_ptr<plugins::MenuActivation> on_pick;
    std::uint32_t rid;
};

// The callback may destroy the item and with it the Pick, for instance by calling set_window_menu
// from a menu bar pick. Both fields are copied out first, and the copied shared_ptr keeps the
// callback alive until it returns.
void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    auto on_pick = pick->on_pick; // the menu may be rebuilt by the pick
    std::uint32_t rid = pick->rid;
    (*on_pick)(rid);
}

// Appends one widget for each entry and descends into submenus with the same callback and
// accelerator group. A null keys means accelerators are only displayed; with a group they also
// fire while the menu is closed.
void fill_menu(GtkMenuShell* shell, const plugins::MenuNode& menu,
               const std::shared_ptr<plugins::MenuActivation>& on_pick, GtkAccelGroup* keys) {
    using Kind = plugins::MenuNode::Kind;
    for (const auto& entry : menu.entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
        case Kind::Separator:
            item = gtk_separator_menu_item_new();
            break;
        case Kind::Check:
            item = gtk_check_menu_item_new_with_label(entry.text.c_str());
            // Set before the activate handler is connected below: GTK emits "activate" when the
            // check changes, so in the other order merely building a checked item would report a
            // pick.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
            break;
        case Kind::Icon: {
            item = gtk_menu_item_new();
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            if (entry.icon && entry.icon->width > 0) {
                GdkPixbuf* full = pixbuf_of(*entry.icon);
                // The scaled pixbuf is separate from the full one, and the image widget takes its
                // own reference, so both local references can be dropped here. Every icon is
                // forced to 16 by 16, whatever its proportions.
                GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR);
                g_object_unref(full);
                gtk_container_add(GTK_CONTAINER(row), gtk_image_new_from_pixbuf(small));
                g_object_unref(small);
            }
            gtk_container_add(GTK_CONTAINER(row), gtk_label_new(entry.text.c_str()));
            gtk_container_add(GTK_CONTAINER(item), row);
            break;
        }
        case Kind::Submenu:
        case Kind::Item:
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            break;
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        // A submenu item only opens its child menu and a separator does nothing, so neither gets a
        // Pick or an accelerator.
        if (entry.kind == Kind::Submenu) {
            GtkWidget* submenu = gtk_menu_new();
            if (keys)
                gtk_menu_set_accel_group(GTK_MENU(submenu), keys);
            fill_menu(GTK_MENU_SHELL(submenu), entry, on_pick, keys);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        } else if (entry.kind != Kind::Separator) {
            auto* pick = new Pick{on_pick, entry.rid};
            g_object_set_data_full(G_OBJECT(item), "norvane-pick", pick,
                                   [](gpointer data) { delete static_cast<Pick*>(data); });
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), pick);
            guint key = 0;
            GdkModifierType modifiers;
            if (entry.accelerator && parse_accelerator(*entry.accelerator, key, modifiers)) {
                GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
                // Plain and check items have an accelerator label as their child. An icon item
                // holds a box instead, so its shortcut is not displayed, though it still works
                // when keys is given.
                if (GTK_IS_ACCEL_LABEL(label))
                    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
                if (keys)
                    gtk_widget_add_accelerator(item, "activate", keys, key, modifiers,
                                               GTK_ACCEL_VISIBLE);
            }
        }
        gtk_menu_shell_append(shell, item);
    }
}

GtkWidget* build(const plugins::MenuNode& menu, bool bar, plugins::MenuActivation on_pick,
                 GtkAccelGroup* keys) {
    GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
    // The callback moves into one shared object, so items at every depth call the same instance
    // and it lives as long as any of them. Filling comes before show_all, which reaches only
    // children already added.
    fill_menu(GTK_MENU_SHELL(shell), menu,
              std::make_shared<plugins::MenuActivation>(std::move(on_pick)), keys);
    gtk_widget_show_all(shell);
    return shell;
}

// Gives null for a window of another type as well as for one marked destroyed; callers must check
// before using any of its widgets.
GtkWindowImpl* own(Window& window) {
    auto* found = dynamic_cast<GtkWindowImpl*>(&window);
    return found && !found->destroyed ? found : nullptr;
}

} // namespace

GtkWidget* build_menu(const plugins::MenuNode& menu, bool bar, plugins::MenuActivation on_pick) {
    // No accelerator group is passed, so shortcuts in these menus are shown as hints but trigger
    // nothing.
    return build(menu, bar, std::move(on_pick), nullptr);
}

// ---------------------------------------------------------------- backend

std::string GtkPluginBackend::host_version() {
    // These functions report the library loaded at run time, which may differ from the headers the
    // program was built with.
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

std::vector<std::string> GtkPluginBackend::window_labels() {
    std::vector<std::string> labels;
    // A destroyed window can still be in the list, so the flag is checked for each one.
    for (const auto& window : app_.windows_)
        if (!window->destroyed)
            labels.push_back(window->label());
    return labels;
}

support::Result<void> GtkPluginBackend::create_window(const app_config::WindowConfig& config) {
    // The namespace is spelled out because this member function hides the free function of the
    // same name. The lookup below relies on a successful creation having registered the window
    // under config.label; only then is its address loaded.
    if (auto made = gtk::create_window(app_, config); !made)
        return made;
    GtkWindowImpl* window = app_.find(config.label);
    webkit_web_view_load_uri(window->view, window->address.c_str());
    return {};
}

void GtkPluginBackend::emit_to(std::string_view label, std::string_view event,
                               std::string payload) {
    std::string script = event_script(event, std::move(payload));
    GtkWindowImpl* window = app_.find(label);
    // An event for an unknown label, or for one with no listener, is dropped silently. The script
    // runs without a completion callback, so its outcome is not reported either.
    if (window != nullptr && app_.core_plugins_->listens(label, event))
        webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

support::Result<PhysicalPosition> GtkPluginBackend::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return support::make_error("there is no display");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // GDK reports logical units, so they are multiplied by the scale of the monitor under the
    // pointer: (300, 200) at scale 2 becomes (600, 400). Without a monitor the scale is 1.
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

support::Result<plugins::Picture> GtkPluginBackend::decode_image(const Bytes& encoded) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // Close runs only if the write succeeded. It marks the end of the data, so a picture that is
    // cut short can still fail there.
    if (!gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        if (error == nullptr)
            gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return failed("the picture cannot be decoded", error);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr) {
        g_object_unref(loader);
        return support::make_error("the picture cannot be decoded: no picture in the bytes");
    }
    // The loader owns the pixbuf, so a reference of our own must be taken before the loader is
    // released; picture_of then consumes it.
    g_object_ref(pixbuf);
    g_object_unref(loader);
    return picture_of(pixbuf);
}

support::Result<plugins::Picture> GtkPluginBackend::load_image(const std::filesystem::path& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr)
        return failed("the picture cannot be read", error);
    return picture_of(pixbuf);
}

support::Result<void> GtkPluginBackend::set_badge_count(std::optional<std::int64_t> count) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.gapp_));
    if (bus == nullptr)
        return support::make_error("there is no session bus to tell the launcher the count");
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // No count sends 0 with count-visible false, which hides the badge, while a count of 0 sends
    // the same number but visible. Both properties go out each time, so an earlier state is always
    // overwritten.
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(count.has_value()));
    std::string entry = "application://" + app_.identifier_ + ".desktop";
    GError* error = nullptr;
    // The null destination broadcasts the signal. Packing the builder into the variant consumes
    // it, and the call takes the floating variant, so neither is freed here.
    if (!g_dbus_connection_emit_signal(bus, nullptr, "/com/kestrova/norvane/LauncherEntry",
                                       "com.canonical.Unity.LauncherEntry", "Update",
                                       g_variant_new("(sa{sv})", entry.c_str(), &properties),
                                       &error)) {
        std::string text = std::string("the launcher count cannot be sent: ") + error->message;
        g_error_free(error);
        return support::make_error(text);
    }
    return {};
}

support::Result<void> GtkPluginBackend::popup_menu(Window& window, const plugins::MenuNode& menu,
                                                   std::optional<PhysicalPosition> at,
                                                   plugins::MenuActivation on_pick) {
    GtkWindowImpl* target = own(window);
    if (target == nullptr)
        return support::make_error("the window no longer exists");
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(target->window));
    // The native window exists only once the widget is realised. This is checked before the menu
    // is built, so an early return leaves no menu behind.
    if (native == nullptr || !gtk_widget_get_visible(GTK_WIDGET(target->window)))
        return support::make_error("a menu pops up only over a shown window");
    GdkRectangle place{0, 0, 1, 1};
    if (at) {
        // A place in the page, logical units, below the menu bar where there is one.
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(target->view), GTK_WIDGET(target->window),
                                         at->x, at->y, &x, &y);
        place.x = x;
        place.y = y;
    } else {
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(native)));
        gdk_window_get_device_position(native, pointer, &place.x, &place.y, nullptr);
    }
    GtkWidget* shown = build(menu, false, std::move(on_pick), nullptr);
    gtk_menu_attach_to_widget(GTK_MENU(shown), GTK_WIDGET(target->window), nullptr);
    // Gone once closed; a pick is delivered before that.
    g_signal_connect(shown, "deactivate", G_CALLBACK(+[](GtkMenuShell* menu_shell, gpointer) {
                         GtkWidget* widget = GTK_WIDGET(menu_shell);
                         // GTK emits "deactivate" before the chosen item's "activate". Destroying
                         // the menu right here would remove the item and its Pick before the pick
                         // is reported, so it is put off to a later turn of the main loop.
                         later_on_main([widget] { gtk_widget_destroy(widget); });
                     }),
                     nullptr);
    // Aligning the top left corner of the menu with that of the 1 by 1 rectangle opens it down and
    // to the right of the point.
    gtk_menu_popup_at_rect(GTK_MENU(shown), native, &place, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

support::Result<void> GtkPluginBackend::set_window_menu(Window& window,
                                                        const plugins::MenuNode* menu,
                                                        plugins::MenuActivation on_pick) {
    GtkWindowImpl* target = own(window);
    if (target == nullptr)
        return support::make_error("the window no longer exists");
    // The old bar and its shortcuts are removed first, so replacing a menu never leaves two sets
    // active. A null menu stops after this and so just clears the bar.
    if (target->menu_bar) {
        gtk_widget_destroy(target->menu_bar);
        target->menu_bar = nullptr;
    }
    if (target->menu_keys) {
        gtk_window_remove_accel_group(target->window, target->menu_keys);
        // The window holds its own reference to the group, dropped by the removal above; this
        // releases the one kept from gtk_accel_group_new.
        g_object_unref(target->menu_keys);
        target->menu_keys = nullptr;
    }
    if (menu == nullptr)
        return {};
    target->menu_keys = gtk_accel_group_new();
    // The same group goes to the window and to the builder: the items register their keys in it,
    // and the window makes those keys work while no menu is open.
    gtk_window_add_accel_group(target->window, target->menu_keys);
    target->menu_bar = build(*menu, true, std::move(on_pick), target->menu_keys);
    gtk_box_pack_start(target->column, target->menu_bar, FALSE, FALSE, 0);
    return {};
}

void GtkPluginBackend::edit(Window& window, std::string_view command) {
    // The command is copied into a string because a string_view need not end in a null character,
    // which the C call requires. If the window has gone, nothing happens and no error is given.
    if (GtkWindowImpl* target = own(window))
        webkit_web_view_execute_editing_command(target->view, std::string(command).c_str());
}

} // namespace platform::host::gtk
