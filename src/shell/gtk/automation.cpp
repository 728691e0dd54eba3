#include "shell/gtk/automation.h"

#include <utility>

namespace velto::gtk {
namespace {

struct Automation {
    AutomationHost host;
    WebKitWebView* watched = nullptr;  // the view whose "close" ends the app
};

// Ending the session closes the view; the app then ends as if its window
// had been closed.
void on_close(WebKitWebView*, gpointer data) { static_cast<Automation*>(data)->host.end(); }

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    WebKitWebView* view = automation->host.main_view();
    if (view != nullptr && view != automation->watched) {
        automation->watched = view;
        g_signal_connect(view, "close", G_CALLBACK(on_close), automation);
    }
    return view;
}

// The context drops its session when the driver deletes it or its
// connection goes away.
void on_session_gone(gpointer data, GObject*) { static_cast<Automation*>(data)->host.end(); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "velto");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    g_object_weak_ref(G_OBJECT(session), on_session_gone, data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, AutomationHost host) {
    auto* automation = new Automation{std::move(host)};  // lives as long as the process
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace velto::gtk
