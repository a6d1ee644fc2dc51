// Files dragged onto a window whose record lets the host take them: the webview's own
// drag-and-drop is kept out of it, and the page hears the host's drag events instead,
//   "norvane://drag-enter" {paths, position}   files came over the window
//   "norvane://drag-over"  {position}          they moved
//   "norvane://drag-drop"  {paths, position}   they were dropped
//   "norvane://drag-leave" null                they left without a drop
// with paths of the local files and the position in physical pixels of the page's area.
// Other windows keep the webview's own drag-and-drop; the shell is told the local files of a
// drop there just before the page hears it, since the engine hands a page neither the files
// nor their addresses for a drag from another program.
#include "platform/host/gtk/gtk_internal.h"

#include <nlohmann/json.hpp>

namespace platform::host::gtk {

namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kStateKey = "norvane-file-drops";

struct DropState {
    GtkWindowImpl* window = nullptr;
    bool entered = false;           // the page heard drag-enter
    bool asked = false;             // the file list was asked of the source
    bool dropping = false;          // the list asked is the dropped one
    std::vector<std::string> paths; // from the source's list
    int x = 0, y = 0;
    unsigned leave_generation = 0; // a leave is told only when no drop follows it at once
};

void emit(DropState& state, const char* event, nlohmann::json payload) {
    auto& app = state.window->app_impl();
    if (app.plugin_backend_)
        app.plugin_backend_->emit_to(state.window->label(), event, payload.dump());
}

nlohmann::json position(DropState& state) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(state.window->view));
    return {{"x", state.x * scale}, {"y", state.y * scale}};
}

bool offers_files(GdkDragContext* context) {
    GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == wanted)
            return true;
    return false;
}

void reset(DropState& state) {
    state.entered = state.asked = state.dropping = false;
    state.paths.clear();
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    ++state.leave_generation;
    if (!offers_files(context)) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    state.x = x;
    state.y = y;
    if (!state.asked) {
        state.asked = true;
        gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriList), time);
    } else if (state.entered) {
        emit(state, "norvane://drag-over", {{"position", position(state)}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

std::vector<std::string> local_paths(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri)
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    g_strfreev(uris);
    return paths;
}

// The place comes from the motion or the drop that asked: GTK gives a list asked for while
// moving the position (0, 0).
void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(view, "drag-data-received");
    state.paths = local_paths(selection);
    if (state.dropping) {
        emit(state, "norvane://drag-drop", {{"paths", state.paths}, {"position", position(state)}});
        gtk_drag_finish(context, !state.paths.empty(), FALSE, time);
        reset(state);
        return;
    }
    if (!state.entered) {
        state.entered = true;
        emit(state, "norvane://drag-enter",
             {{"paths", state.paths}, {"position", position(state)}});
    }
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    ++state.leave_generation;
    if (!offers_files(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        reset(state);
        return TRUE;
    }
    state.x = x;
    state.y = y;
    if (state.entered) { // the list is here already
        emit(state, "norvane://drag-drop", {{"paths", state.paths}, {"position", position(state)}});
        gtk_drag_finish(context, !state.paths.empty(), FALSE, time);
        reset(state);
        return TRUE;
    }
    // The list asked for (now, or on the way already) is the dropped one.
    state.dropping = true;
    if (!state.asked) {
        state.asked = true;
        gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriList), time);
    }
    return TRUE;
}

struct PendingLeave {
    GObject* view; // held, so that the state kept on it lives until the check
    unsigned generation;
};

// GTK says "leave" just before every drop as well: the leave counts only when nothing came
// after it by the time the main loop is idle again.
gboolean tell_leave(gpointer data) {
    auto* pending = static_cast<PendingLeave*>(data);
    DropState& state = *static_cast<DropState*>(g_object_get_data(pending->view, kStateKey));
    if (pending->generation == state.leave_generation && !state.dropping) {
        if (state.entered)
            emit(state, "norvane://drag-leave", nullptr);
        reset(state);
    }
    g_object_unref(pending->view);
    delete pending;
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(view, "drag-leave");
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, tell_leave,
                    new PendingLeave{G_OBJECT(g_object_ref(view)), state->leave_generation},
                    nullptr);
}

// The webview asks for the file list while the files move over it, and a drop uses what it
// got; the list of the drag in progress is kept until the drop (or the next drag) comes.
struct PageDrop {
    GtkWindowImpl* window = nullptr;
    const GdkDragContext* context = nullptr; // compared only: whose list `paths` is
    std::vector<std::string> paths;
    bool dropped = false; // dropped before the list came

    void restart(const GdkDragContext* next, bool dropped_already = false) {
        context = next;
        paths.clear();
        dropped = dropped_already;
    }
};

void tell_dropped(PageDrop& drop) {
    auto& app = drop.window->app_impl();
    if (!drop.paths.empty() && app.files_dropped_handler_)
        app.files_dropped_handler_(app, drop.window->label(),
                                   {drop.paths.begin(), drop.paths.end()});
    drop.restart(nullptr);
}

// Handlers on the view run before the view's own and let it go on: the page keeps its drop.
void on_page_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                       guint, guint, gpointer data) {
    auto& drop = *static_cast<PageDrop*>(data);
    if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(kUriList))
        return;
    if (drop.context != context)
        drop.restart(context);
    drop.paths = local_paths(selection);
    if (drop.dropped)
        tell_dropped(drop);
}

gboolean on_page_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
    auto& drop = *static_cast<PageDrop*>(data);
    if (drop.context == context)
        tell_dropped(drop);
    else
        drop.restart(context, true);
    return FALSE;
}

// A drop state kept on the window's view and freed with it.
template <class State> State* keep_on_view(GtkWindowImpl& window) {
    auto* state = new State;
    state->window = &window;
    g_object_set_data_full(G_OBJECT(window.view), kStateKey, state,
                           [](gpointer data) { delete static_cast<State*>(data); });
    return state;
}

} // namespace

void tell_page_drops(GtkWindowImpl& window) {
    auto* drop = keep_on_view<PageDrop>(window);
    g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_page_drag_data), drop);
    g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_page_drop), drop);
}

void take_file_drops(GtkWindowImpl& window) {
    // Handlers on the view run before the view's own, and answering (or stopping the signal)
    // keeps the page's drag-and-drop out of it.
    auto* state = keep_on_view<DropState>(window);
    g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_data), state);
    g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_leave), state);
}

} // namespace platform::host::gtk
