// Where the app's own page lives, and the checks that keep the web view (and
// the bridge) on it. Pure string logic over GUri; no GTK state.
#pragma once

#include <span>
#include <string>

namespace velto::gtk {

struct AppOrigin {
    std::string scheme;  // "velto"
    std::string host;    // "localhost"
};

// True when `uri` is a document of the app's own origin: same scheme, same
// host, no port and no user info.
bool is_app_uri(const AppOrigin& origin, const char* uri);

// True when `uri` has one of `schemes` (compared case-insensitively): an
// address the page may hand to the system's default handler.
bool is_external_uri(std::span<const std::string> schemes, const char* uri);

}  // namespace velto::gtk
