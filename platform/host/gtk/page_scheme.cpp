/*
 * Serves the embedded front end to the web views through a custom URI scheme. The shared web
 * context is set up once, with the web process module, the origins passed to it and the scheme's
 * handler. Each request for the scheme then looks its path up in the application's assets and is
 * answered from memory, or fails with a not-found error.
 */
#include "app_config/assets/app_path.h"
#include "platform/host/gtk/gtk_internal.h"

#include <libsoup/soup.h>

namespace platform::host::gtk {

namespace {

// The stream, the response and the request each hold their own reference to what they are given,
// so ours are dropped at the end; the caller still releases the body.
void finish_request(WebKitURISchemeRequest* request, guint status, const char* content_type,
                    GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    // Headers given here replace the response's own, the content type among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = app_config::serve_app_path(*app->assets_, path ? path : "/");
    if (!served) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", path ? path : "/");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Copies the bytes, so the reply does not depend on how long the lookup result lives.
    GBytes* body = g_bytes_new(served->body.data(), served->body.size());
    std::string type(served->media_type);
    finish_request(request, 200, type.c_str(), body);
    g_bytes_unref(body);
}

} // namespace

// The first call's application stays the scheme's handler data for good and later arguments are
// ignored, so it must outlive the requests.
WebKitWebContext* shared_web_context(AppImpl* app) {
    static WebKitWebContext* context = nullptr;
    if (context != nullptr)
        return context;
    context = webkit_web_context_get_default();
    // The extension that takes the embedded pages' long calls and hands our pages their
    // channel messages (web_extension/extension.h).
    webkit_web_context_set_web_extensions_directory(context,
                                                    app->web_process_module_folder_.c_str());
    GVariantBuilder origins;
    g_variant_builder_init(&origins, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&origins, "s", kPageOrigin);
    if (kDevMode && !app->dev_origin_.empty())
        g_variant_builder_add(&origins, "s", app->dev_origin_.c_str());
    // Has to be set before the first web process starts, since the module reads it on loading. It
    // holds our page origin, then the list of origins; g_variant_new consumes the builder.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(sas)", kPageOrigin, &origins));
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    return context;
}

} // namespace platform::host::gtk
