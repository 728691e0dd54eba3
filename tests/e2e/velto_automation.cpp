// velto-automation: the test variant of velto, which WebKitWebDriver may
// drive. The shipped velto never allows automation.
//
// It allows automation on the web context and answers every session's
// request for a browsing context with the app's one view. The app ends when
// its view is closed by the driver or when the session goes (the driver
// ended it, or the driver itself is gone), so an app a driver started never
// outlives it.
#include <utility>

#include <webkit2/webkit2.h>

#include "platform/bluez/bluez_runtime.h"
#include "platform/bluez/exit_guard.h"
#include "shell/gtk/shell.h"

namespace {

class Automation final : public velto::gtk::ShellVariant {
public:
    bool automated() const override { return true; }

    void context_created(WebKitWebContext* context, velto::gtk::ShellAccess access) override {
        access_ = std::move(access);
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

private:
    // Ending the session closes the view; the app then ends as if its
    // window had been closed.
    static void on_close(WebKitWebView*, gpointer data) { static_cast<Automation*>(data)->access_.end(); }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<Automation*>(data);
        WebKitWebView* view = self->access_.main_view();
        if (view != nullptr && view != self->watched_) {
            self->watched_ = view;
            g_signal_connect(view, "close", G_CALLBACK(on_close), self);
        }
        return view;
    }

    // The context drops its session when the driver deletes it or its
    // connection goes away.
    static void on_session_gone(gpointer data, GObject*) { static_cast<Automation*>(data)->access_.end(); }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "velto");
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
        g_object_weak_ref(G_OBJECT(session), on_session_gone, data);
    }

    velto::gtk::ShellAccess access_;
    WebKitWebView* watched_ = nullptr;  // the view whose "close" ends the app
};

}  // namespace

int main() {
    auto guard = velto::ExitGuard::start();  // as the shipped entry does
    static Automation automation;  // lives as long as the process
    velto::gtk::run(velto::make_bluez_runtime({}, std::move(guard)), &automation);
}
