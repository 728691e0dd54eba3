/*
 * Answers page requests for a custom URI scheme out of memory. register_asset_scheme bundles the
 * origin, the table and the optional document callback into one heap object, which WebKit hands
 * back with each request. handle_request turns the URI into a path and asks the callback first,
 * then the table; whatever the outcome, the answer leaves through respond, so each request is
 * finished exactly once.
 */
#include "shell/gtk/asset_scheme.h"

#include <string>
#include <utility>

#include <libsoup/soup.h>

#include "glib/owned.h"

namespace velto::gtk {
namespace {

struct SchemeData {
    Origin origin;
    AssetTable assets;
    ExtraDocuments extra;
};

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type) {
    // The stream reads straight from this string instead of a copy. It lives on the heap because
    // WebKit may still be reading after respond has returned; the free function deletes it with
    // the last reference to the bytes.
    auto* held = new std::string(std::move(body));
    const std::size_t size = held->size();
    glib::Bytes bytes(g_bytes_new_with_free_func(held->data(), size,
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, held));
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    // The response type alone serves module scripts, but fetch() only sees a
    // Content-Type that is also in the headers.
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* data = static_cast<const SchemeData*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A URI that gives no path skips both lookups and gets the 404 at the end, the same answer as
    // a path nobody knows.
    if (auto path = data->origin.path_of(uri != nullptr ? uri : "")) {
        if (data->extra) {
            if (auto document = data->extra(*path)) {
                respond(request, 200, "OK", std::move(*document), "text/html");
                return;
            }
        }
        if (auto asset = lookup_asset(data->assets, *path)) {
            respond(request, 200, "OK", std::move(asset->body), asset->content_type);
            return;
        }
    }
    respond(request, 404, "Not Found", "Not Found", "text/plain");
}

}  // namespace

Origin page_origin() { return Origin("velto", "localhost"); }

void register_asset_scheme(WebKitWebContext* context, const Origin& origin, AssetTable assets,
                           ExtraDocuments extra) {
    // Belongs to the registration: WebKit calls the destroy function below when it drops the
    // scheme.
    auto* data = new SchemeData{origin, assets, std::move(extra)};
    webkit_web_context_register_uri_scheme(
        context, origin.scheme().c_str(), handle_request, data,
        [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace velto::gtk
