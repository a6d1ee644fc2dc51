// The baseline for the host benchmarks: one GtkWindow with one WebKitWebView showing the same
// embedded page on the same scheme name, and the two least ways a page can reach native code
// and get an answer, each answered at once: a fetch POST on the page's own scheme (answered
// with JSON null), and a script message to the handler "bare" (answered by evaluating
// window.__bareAnswer(<the message>) in the page). No builder, no facilities, no bridge
// script, no dispatcher.
#include "app_config/assets/app_path.h"
#include "app_config/assets/asset_provider.h"
#include "platform/host/gtk/test_driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

app_config::EmbeddedAssetSource* assets = nullptr;

void finish(WebKitURISchemeRequest* request, const std::uint8_t* data, std::size_t size,
            const char* type) {
    GBytes* bytes = g_bytes_new(data, size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// POSTs go to the page's own origin: its content policy ("default-src 'self'") refuses a
// request to any other scheme.
void serve_post(WebKitURISchemeRequest* request) {
    static const std::uint8_t null_text[] = {'n', 'u', 'l', 'l'};
    finish(request, null_text, sizeof null_text, "application/json");
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0)
        return serve_post(request);
    auto served = app_config::serve_app_path(*assets, webkit_uri_scheme_request_get_path(request));
    std::string type(served ? served->media_type : "text/plain");
    finish(request, served ? served->body.data() : nullptr, served ? served->body.size() : 0,
           type.c_str());
}

// The message is the page's call id; the answer hands it back, as a host answers a call.
void answer_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer view) {
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    gchar* id = jsc_value_to_json(value, 0);
    std::string script = std::string("window.__bareAnswer(") + (id ? id : "null") + ")";
    g_free(id);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    static const app_config::AssetProvider provider = app_config::embedded_asset_provider();
    assets = new app_config::EmbeddedAssetSource(provider);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "norvane", serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "norvane");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "norvane");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "user-content-manager", content, nullptr));
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(answer_message), view);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "norvane://localhost/index.html");
    gtk_widget_show_all(window);
    platform::host::gtk::install_test_driver(
        [view](std::string_view label) { return label == "main" ? view : nullptr; }, {"main"});
    gtk_main();
    return 0;
}
