// Our windows show only our pages. A window's main frame may go to the embedded front end (and,
// in a development build, the development server) and nowhere else; a web link a person
// clicks opens in the desktop's browser instead, and pages get no new windows of the engine.
//
// The engine asks one question per navigation without saying whether it is the main frame's,
// so an address is refused where its answer arrives: when it is the main frame's main
// resource (about:blank, which gets no answer, is caught once it has replaced the page).
// Frames of other origins inside our pages keep their own navigation.
#include "platform/host/gtk/gtk_internal.h"
#include "platform/host/gtk/test_driver.h"
#include "platform/system/linux/linux_os_services.h"

#include <cstdio>

namespace platform::host::gtk {

namespace {

bool is_web_link(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://");
}

// As the pages' own open_url does: xdg-open, with the address as its one argument.
void open_in_browser(const std::string& uri) {
    platform::system::linux_backend::LinuxOsServices os;
    if (auto opened = os.open_with_default_handler(uri); !opened)
        std::fprintf(stderr, "[norvane] cannot open %s in the browser: %s\n", uri.c_str(),
                     opened.error_text().c_str());
}

void refuse_page(const GtkWindowImpl& window, const char* uri) {
    std::fprintf(stderr, "[norvane] window %s stays on its page: %s is not one of ours\n",
                 window.label().c_str(), uri ? uri : "(no address)");
}

// Whether the address may be shown in the window's main frame.
bool allowed(GtkWindowImpl& window, const char* uri) {
    return window.app_impl().is_our_page(uri) ||
           g_object_get_data(G_OBJECT(window.view), kPagePolicyAside) != nullptr;
}

const char* request_uri(WebKitNavigationAction* action) {
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// A link a person clicked leaves for the browser; other navigations wait for their answer.
gboolean on_navigation(GtkWindowImpl& window, WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = request_uri(action);
    if (uri == nullptr || allowed(window, uri))
        return FALSE;
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && is_web_link(uri)) {
        webkit_policy_decision_ignore(decision);
        open_in_browser(uri);
        return TRUE;
    }
    return FALSE;
}

gboolean on_response(GtkWindowImpl& window, WebKitPolicyDecision* decision) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(answer))
        return FALSE;
    const char* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
    if (allowed(window, uri))
        return FALSE;
    refuse_page(window, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A page that asks for a window (a link with a target, window.open) gets none; a web link
// goes to the browser.
void refuse_new_window(GtkWindowImpl& window, const char* uri) {
    if (uri != nullptr && is_web_link(uri))
        open_in_browser(uri);
    else
        std::fprintf(stderr, "[norvane] window %s gets no new window for %s\n",
                     window.label().c_str(), uri ? uri : "(no address)");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return on_navigation(window, decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        refuse_new_window(window,
                          request_uri(webkit_navigation_policy_decision_get_navigation_action(
                              WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return on_response(window, decision);
    }
    return FALSE;
}

// window.open reaches the engine's "create" without a policy question first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    refuse_new_window(*static_cast<GtkWindowImpl*>(data), request_uri(action));
    return nullptr;
}

// The main frame's own loads: one redirected towards another address is stopped before it
// replaces our page. An address that needs no answer from anywhere (about:blank) is known
// only once it has replaced the page: the window's own page is loaded again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    if (event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    if (allowed(window, uri))
        return;
    refuse_page(window, uri);
    if (event == WEBKIT_LOAD_REDIRECTED)
        webkit_web_view_stop_loading(view);
    else
        webkit_web_view_load_uri(view, window.address.c_str());
}

// A stopped load, or an address that fails before it answers (an unknown scheme, a host that
// is not there), would show the engine's error page in place of ours: the page stays instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
    return allowed(*static_cast<GtkWindowImpl*>(data), uri) ? FALSE : TRUE;
}

} // namespace

void keep_pages_ours(GtkWindowImpl& window) {
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), &window);
}

} // namespace platform::host::gtk
