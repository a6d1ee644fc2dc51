// The web process behind each view: how it draws, and what happens when it dies.
//
// Drawing: without a GPU, WebKit's accelerated mode runs OpenGL on Mesa's software
// rasteriser (llvmpipe) in the web process, for Skia's painting and for the threaded
// compositor: eight rasteriser threads, a Skia GPU worker and the compositor's thread. While
// recording with the window shown, those alone took about one core, and the compositor is
// where the web process crashed in long recordings. The pages are plain documents (text, a
// few bars, no video or 3D), so hardware acceleration is turned off: no GL context is made in
// the web process, Skia paints on the processor into shared memory and GTK shows it. On a
// machine with a GPU the person loses nothing visible.
//
// Allocator: WebKit's own allocator gives freed pages back to the system as soon as it can.
// A recording page allocates and frees its audio batches, encoder buffers and parts all the
// time, and the web process spent much of its time in madvise and the page faults that
// follow. With the system allocator the web process costs about a third less while
// recording (3.8 against 6.2 % of a core with the window hidden, 7.4 against 10.2 shown).
// WebKit reads the switch once, before main runs, so the program sets it and starts itself
// again; the web processes inherit it. What it gives up is the engine's isolation of typed
// arrays from other objects, a defence against hostile scripts exploiting the engine, and
// these views show only our own pages.
//
// Death: a killed or crashed web process leaves its window blank and every channel of its
// page without a reader. The page's channels are closed at once, the shell is told (so it
// stops what the page was capturing), and the page is loaded again with a flag that says
// why, so that it can pick up what it was doing.
#include "platform/host/gtk/gtk_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform::host::gtk {

namespace {

// WebKit's switch to the system allocator (programs the program starts go without it: see
// the Linux system services).
constexpr const char* kWebAllocatorSwitch = "Malloc";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded-memory-limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "terminated";
    }
    return "ended";
}

// Removes the recovery flag once the reloaded page has read it, so that a later load of the
// same view (a navigation, a second crash) does not see an old one.
void on_recovered_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* script = static_cast<WebKitUserScript*>(data);
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view),
                                              script);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_recovered_load), data);
    webkit_user_script_unref(script);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    if (window->destroyed)
        return;
    auto& app = *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app"));
    const char* why = termination_text(reason);
    std::fprintf(stderr,
                 "[norvane] the web process of window %s ended (%s); loading its page again\n",
                 window->label().c_str(), why);
    window->link->next_page();
    if (app.page_lost_handler_)
        app.page_lost_handler_(app, window->label());
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return; // the program ended it on purpose
    const std::string flag =
        "window.__norvane_page_recovery = Object.freeze({reason: " + javascript_string(why) + "});";
    WebKitUserScript* script =
        webkit_user_script_new(flag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_recovered_load), script);
    const char* uri = webkit_web_view_get_uri(view);
    webkit_web_view_load_uri(view, uri && *uri ? uri : window->address.c_str());
}

} // namespace

void use_system_allocator_for_web_engine(char** argv) {
    if (std::getenv(kWebAllocatorSwitch) != nullptr)
        return;
    if (::setenv(kWebAllocatorSwitch, "1", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "[norvane] could not start again with the system allocator: %s\n",
                 std::strerror(errno));
    ::unsetenv(kWebAllocatorSwitch);
}

void watch_web_process(GtkWindowImpl& window) {
    WebKitSettings* settings = webkit_web_view_get_settings(window.view);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &window);
    // The page link follows whether the view is on screen.
    auto shown = +[](GtkWidget* view, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->link->set_shown(gtk_widget_get_mapped(view));
    };
    g_signal_connect_after(window.view, "map", G_CALLBACK(shown), &window);
    g_signal_connect_after(window.view, "unmap", G_CALLBACK(shown), &window);
    window.link->set_shown(gtk_widget_get_mapped(GTK_WIDGET(window.view)));
}

} // namespace platform::host::gtk
