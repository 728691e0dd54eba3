/*
 * Parses addresses with GUri and compares their parts, answering false for null or unparsable
 * input.
 */
#include "shell/gtk/app_origin.h"

#include <glib.h>

#include "glib/owned.h"

namespace velto::gtk {

bool is_app_uri(const AppOrigin& origin, const char* uri) {
    if (uri == nullptr) return false;
    const glib::Uri parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme != nullptr && g_ascii_strcasecmp(scheme, origin.scheme.c_str()) == 0 &&
           host != nullptr && origin.host == host && g_uri_get_port(parsed.get()) == -1 &&
           g_uri_get_userinfo(parsed.get()) == nullptr;
}

bool is_external_uri(std::span<const std::string> schemes, const char* uri) {
    if (uri == nullptr) return false;
    // Gives null when the text has no scheme, so a relative address isn't external.
    const glib::Chars scheme(g_uri_parse_scheme(uri));
    if (!scheme) return false;
    for (const std::string& s : schemes) {
        if (g_ascii_strcasecmp(scheme.get(), s.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace velto::gtk
