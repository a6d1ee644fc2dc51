// Resize handles for a window that has no frame from the window manager: thin strips along
// its four edges and squares at its corners, above the webview, each showing the resize
// cursor of its edge and handing a press to the window manager's resize
// (gtk_window_begin_resize_drag), which keeps the window's minimum size. The strips step
// aside while the window is maximised or in full screen, where there is nothing to resize.
#include "platform/host/gtk/gtk_internal.h"

#include <array>

namespace platform::host::gtk {

namespace {

constexpr int kEdgeThickness = 5; // presses 0-4 px inside an edge resize the window
constexpr int kCornerLength = 14; // a corner square reaches this far along both edges

struct Handle {
    GdkWindowEdge edge;
    const char* cursor;
    GtkAlign horizontal;
    GtkAlign vertical;
};

// Corners last, so that they lie above the edge strips they cross.
constexpr std::array<Handle, 8> kHandles{{
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END},
}};

const Handle& handle_of(GtkWidget* strip) {
    return kHandles[GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(strip), "norvane-edge"))];
}

void on_strip_realize(GtkWidget* strip, gpointer) {
    GdkWindow* native = gtk_widget_get_window(strip);
    GdkCursor* cursor =
        gdk_cursor_new_from_name(gdk_window_get_display(native), handle_of(strip).cursor);
    gdk_window_set_cursor(native, cursor);
    if (cursor != nullptr)
        g_object_unref(cursor);
}

gboolean on_strip_press(GtkWidget* strip, GdkEventButton* press, gpointer) {
    if (press->type != GDK_BUTTON_PRESS || press->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(strip));
    gtk_window_begin_resize_drag(window, handle_of(strip).edge, static_cast<gint>(press->button),
                                 static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                                 press->time);
    return TRUE;
}

GtkWidget* make_strip(std::size_t index) {
    const Handle& handle = kHandles[index];
    GtkWidget* strip = gtk_event_box_new();
    // A window of its own, so that the strip has its own cursor and takes the presses before
    // the webview below it; it draws nothing.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), TRUE);
    gtk_widget_set_app_paintable(strip, TRUE);
    gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
    g_object_set_data(G_OBJECT(strip), "norvane-edge", GUINT_TO_POINTER(index));
    gtk_widget_set_halign(strip, handle.horizontal);
    gtk_widget_set_valign(strip, handle.vertical);
    bool spans_width = handle.horizontal == GTK_ALIGN_FILL;
    bool spans_height = handle.vertical == GTK_ALIGN_FILL;
    bool corner = !spans_width && !spans_height;
    gtk_widget_set_size_request(strip, corner ? kCornerLength : kEdgeThickness,
                                corner ? kCornerLength : kEdgeThickness);
    g_signal_connect(strip, "realize", G_CALLBACK(on_strip_realize), nullptr);
    g_signal_connect(strip, "button-press-event", G_CALLBACK(on_strip_press), nullptr);
    // Shown and hidden by the window's state only, never by a show of the whole window.
    gtk_widget_set_no_show_all(strip, TRUE);
    gtk_widget_show(strip);
    return strip;
}

} // namespace

GtkWidget* with_resize_handles(GtkWindowImpl& window, GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    for (std::size_t index = 0; index < kHandles.size(); ++index) {
        GtkWidget* strip = make_strip(index);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
        window.resize_handles.push_back(strip);
    }
    gtk_widget_show(overlay);
    return overlay;
}

void follow_resize_state(GtkWindowImpl& window) {
    bool resizable = (window.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                      GDK_WINDOW_STATE_TILED)) == 0;
    for (GtkWidget* strip : window.resize_handles)
        gtk_widget_set_visible(strip, resizable);
}

} // namespace platform::host::gtk
