/*
 * Decides what the web view may load. install_navigation_policy hooks two signals:
 * on_decide_policy settles responses by MIME type and navigations by the shared
 * navigation_verdict, while on_download_started cancels whatever still becomes a download. The
 * rules are copied to the heap and live as long as the signal connection.
 */
#include "shell/gtk/navigation.h"

#include <cstring>

#include "shell/common/navigation_policy.h"

namespace velto::gtk {
namespace {

void open_externally(const char* uri) {
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // No handler for the address is the user's system's business;
            // the app shows nothing about it.
            g_app_info_launch_default_for_uri_finish(result, nullptr);
        },
        nullptr);
}

// Returning TRUE means the decision has been made here; FALSE leaves it to WebKit's default
// handling. The response case must come first, because the cast to a navigation decision below
// holds only for the other two types.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* rules = static_cast<const NavigationRules*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only what the view can show; nothing is ever downloaded.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // Exact match only, and never for a new window: about:blank#x, for example, goes on to the
    // verdict like any other address.
    if (!new_window && rules->allow_blank && uri != nullptr && std::strcmp(uri, "about:blank") == 0) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const NavigationRequest request{uri != nullptr ? uri : "",
                                    webkit_navigation_action_is_user_gesture(action) != FALSE, new_window};
    switch (navigation_verdict(rules->origin, rules->external_schemes, request)) {
    case NavigationVerdict::allow:
        webkit_policy_decision_use(decision);
        return TRUE;
    case NavigationVerdict::open_externally:
        open_externally(uri);
        break;
    case NavigationVerdict::refuse:
        break;
    }
    // Reached by refused and externally opened addresses alike: in both cases the view stays on
    // its current page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

}  // namespace

void install_navigation_policy(WebKitWebView* view, NavigationRules rules) {
    auto* held = new NavigationRules(std::move(rules));
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), held,
                          [](gpointer p, GClosure*) { delete static_cast<NavigationRules*>(p); },
                          GConnectFlags(0));
    // Downloads are announced on the context, not the view, so this cancels those of every view
    // sharing it.
    g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started),
                     nullptr);
}

}  // namespace velto::gtk
