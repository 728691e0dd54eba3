// Keeps the web view on the app's own origin: navigations and new windows
// elsewhere are refused, and web, mail and phone links the user follows are
// handed to the system's default handler instead.
#pragma once

#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/common/origin.h"

namespace velto::gtk {

struct NavigationRules {
    Origin origin;
    std::vector<std::string_view> external_schemes;
    bool allow_blank = false;  // the test variant starts on about:blank
};

void install_navigation_policy(WebKitWebView* view, NavigationRules rules);

}  // namespace velto::gtk
