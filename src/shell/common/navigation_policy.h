// Which navigations the app's web view may make: it never leaves the app's
// origin, and web, mail and phone links that the user follows go to the
// system's default handler instead. Works on the canonical URLs that web
// views report (lower-case scheme and host, no default port, a path).
#pragma once

#include <span>
#include <string_view>

#include "shell/common/origin.h"

namespace velto {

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

// The one rule every shell follows: `external_schemes` are those the
// system's default handler may be given.
NavigationVerdict navigation_verdict(const Origin& origin, std::span<const std::string_view> external_schemes,
                                     const NavigationRequest& request);

}  // namespace velto
