/*
 * Answers WebKit's requests for the app scheme from assets held in memory. register_app_scheme
 * hands WebKit the context as a bare pointer, which comes back to on_request with each request.
 * There the URI is turned into an asset path, looked up and decompressed, and every outcome,
 * failures included, ends in one call of respond, so no request is left unanswered and error pages
 * carry the same policy headers.
 */
#include "app/scheme.hpp"

#include "shell/links.hpp"

#include <cstring>
#include <string>

namespace veyra::app {

namespace {

void respond(WebKitURISchemeRequest* request, const shell::AppContext& ctx, int status, std::string body,
             std::string_view content_type) {
    gsize size = body.size();
    // g_malloc(0) returns null, so an empty body still gets one byte; the stream length stays 0.
    gpointer data = g_malloc(size ? size : 1);
    if (size) std::memcpy(data, body.data(), size);
    // The stream owns this copy and frees it with g_free, since WebKit may read it after `body` is
    // gone.
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", ctx.csp.c_str());
    // With nosniff, WebKitGTK checks the type in these headers, not the one set above: without
    // it every style sheet is refused.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes ownership of `headers`, so they are not released below, unlike the
    // response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& ctx = *static_cast<const shell::AppContext*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = shell::asset_path_of(uri ? uri : "");
    // A URI that yields no path and a path with no asset both end as null, hence as 404.
    const shell::EmbeddedAsset* asset = path ? shell::find_asset(ctx.assets, *path) : nullptr;
    if (!asset) {
        respond(request, ctx, 404, "not found", "text/plain; charset=utf-8");
        return;
    }
    auto body = shell::decompress(*asset);
    if (!body) {
        respond(request, ctx, 500, "embedded file is damaged", "text/plain; charset=utf-8");
        return;
    }
    respond(request, ctx, 200, std::move(*body), shell::content_type_for(asset->path));
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const shell::AppContext& ctx) {
    std::string scheme(shell::kAppScheme);
    // The cast only fits the gpointer parameter: on_request reads the context as const, and the
    // null destroy notify leaves ownership with the caller.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request,
                                           const_cast<shell::AppContext*>(&ctx), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                           scheme.c_str());
}

}  // namespace veyra::app
