// Keeps the web view on the app's origin: navigations, frame navigations
// and new windows elsewhere are refused, downloads cancelled, and web, mail
// and phone links that the user follows go to the system's default handler.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "shell/common/origin.h"
#include "shell/win32/webview2.h"

namespace velto::win32 {

struct NavigationRules {
    Origin origin;
    std::span<const std::string_view> external_schemes;  // static storage
    // Called when the top-level document is about to be replaced.
    std::function<void()> page_replaced;
};

HRESULT install_navigation_policy(ICoreWebView2* view, NavigationRules rules);

}  // namespace velto::win32
