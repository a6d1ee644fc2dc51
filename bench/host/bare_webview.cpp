// The baseline for the host benchmarks: one GtkWindow with one WebKitWebView showing the same
// embedded page on the same scheme names, with a scheme handler that answers every POST with
// JSON null at once. No builder, no facilities, no bridge script, no dispatcher.
#include "app_config/assets/app_path.h"
#include "app_config/assets/asset_provider.h"
#include "platform/host/gtk/test_driver.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace {

app_config::EmbeddedAssetSource* assets = nullptr;

void finish(WebKitURISchemeRequest* request, const std::uint8_t* data, std::size_t size,
            const char* type, bool cors) {
    GBytes* bytes = g_bytes_new(data, size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, type);
    if (cors) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "norvane://localhost");
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    auto served = app_config::serve_app_path(*assets, webkit_uri_scheme_request_get_path(request));
    std::string type(served ? served->media_type : "text/plain");
    finish(request, served ? served->body.data() : nullptr, served ? served->body.size() : 0,
           type.c_str(), false);
}

void serve_post(WebKitURISchemeRequest* request, gpointer) {
    static const std::uint8_t null_text[] = {'n', 'u', 'l', 'l'};
    finish(request, null_text, sizeof null_text, "application/json", true);
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    static const app_config::AssetProvider provider = app_config::embedded_asset_provider();
    assets = new app_config::EmbeddedAssetSource(provider);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "norvane", serve_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "norvane-ipc", serve_post, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"norvane", "norvane-ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "norvane://localhost/index.html");
    gtk_widget_show_all(window);
    platform::host::gtk::install_test_driver(
        [view](std::string_view label) { return label == "main" ? view : nullptr; }, {"main"});
    gtk_main();
    return 0;
}
