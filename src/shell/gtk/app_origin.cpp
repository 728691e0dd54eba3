#include "shell/gtk/app_origin.h"

#include <cstring>
#include <memory>

#include <glib.h>

namespace velto::gtk {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

bool is_app_uri(const AppOrigin& origin, const char* uri) {
    if (uri == nullptr) return false;
    std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme != nullptr && g_ascii_strcasecmp(scheme, origin.scheme.c_str()) == 0 &&
           host != nullptr && origin.host == host && g_uri_get_port(parsed.get()) == -1 &&
           g_uri_get_userinfo(parsed.get()) == nullptr;
}

bool is_external_uri(std::span<const std::string_view> schemes, const char* uri) {
    if (uri == nullptr) return false;
    char* scheme = g_uri_parse_scheme(uri);
    if (scheme == nullptr) return false;
    bool found = false;
    for (std::string_view s : schemes) {
        found = found || (s.size() == std::strlen(scheme) && g_ascii_strncasecmp(scheme, s.data(), s.size()) == 0);
    }
    g_free(scheme);
    return found;
}

}  // namespace velto::gtk
