#include "platform/host/gtk/program_icon.h"

#include <gtk/gtk.h>

namespace platform::host::gtk {

GdkPixbuf* icon_pixbuf(const app_config::Image& icon, int scale) {
    // `small` only borrows the pixels; the scaled picture is a copy of its own.
    GdkPixbuf* small = gdk_pixbuf_new_from_data(
        icon.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
    GdkPixbuf* picture =
        gdk_pixbuf_scale_simple(small, static_cast<int>(icon.width) * scale,
                                static_cast<int>(icon.height) * scale, GDK_INTERP_NEAREST);
    g_object_unref(small);
    return picture;
}

void give_windows_the_icon(const app_config::Image& icon) {
    // A task list picks the size it shows from the list; the larger ones keep it from
    // blurring a 16-pixel picture up.
    GList* pictures = nullptr;
    for (int scale = 1; scale <= 4; ++scale)
        pictures = g_list_append(pictures, icon_pixbuf(icon, scale));
    gtk_window_set_default_icon_list(pictures);
    g_list_free_full(pictures, g_object_unref);
}

} // namespace platform::host::gtk
