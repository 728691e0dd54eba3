// Which navigations the app's web view may make: it never leaves the app's
// origin, and web, mail and phone links that the user follows go to the
// system's default handler instead. Works on the canonical URLs that the
// web view reports (lower-case scheme and host, no default port, a path).
#pragma once

#include <span>
#include <string_view>

namespace velto {

// True when `url` is a document of `origin` ("http://velto.localhost"):
// exactly that scheme, host and port, followed by its path.
bool is_app_url(std::string_view origin, std::string_view url);

// The path of the app's document `url` (without query and fragment), as the
// asset lookup takes it: "http://velto.localhost/a/b?x#y" gives "/a/b".
// Empty when `url` is not one of the app's documents.
std::string_view app_url_path(std::string_view origin, std::string_view url);

// True when the scheme of `url` is one of `schemes` (case-insensitively).
bool has_scheme(std::span<const std::string_view> schemes, std::string_view url);

struct NavigationRequest {
    std::string_view url;
    bool user_initiated = false;  // a click or key press, not a script on its own
    bool new_window = false;      // window.open, target=_blank
};

enum class NavigationVerdict {
    allow,            // the view goes there
    refuse,           // it stays where it is
    open_externally,  // it stays, and the URL goes to the default handler
};

// What a shell knows of a navigation, however it reads URLs.
struct NavigationFacts {
    bool to_app = false;           // a document of the app's origin
    bool external_scheme = false;  // one of the opener's schemes
    bool user_initiated = false;
    bool new_window = false;
};

// The one rule every shell follows.
NavigationVerdict navigation_verdict(const NavigationFacts& facts);

// The rule over canonical URLs, as WebView2 reports them.
NavigationVerdict decide_navigation(std::string_view origin, std::span<const std::string_view> external_schemes,
                                    const NavigationRequest& request);

}  // namespace velto
