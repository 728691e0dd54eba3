// velto-automation: the test variant of velto, which WebKitWebDriver may
// drive. The shipped velto never allows automation.
//
// It allows automation on the web context and answers every session's
// request for a browsing context with the app's one view. The app ends when
// its view is closed by the driver or when the session goes (the driver
// ended it, or the driver itself is gone), so an app a driver started never
// outlives it.
//
// On the app's page it is the shipped velto: a script that WebDriver runs
// there finds no way to the commands, as no other script of the page does.
// Tests that call commands directly open the variant's own commands
// document instead (velto://localhost/automation/commands), which claims
// the transport as the page would and offers it to WebDriver's scripts.
// A script of the app's page cannot use it: the invoke script runs only in
// top documents, so in a frame the document gets nothing, and opening it
// in the top replaces the page and every script of it.
//
// A test can stand in for the network under the page (the analytics
// provider above all): VELTO_TEST_PROXY names an http proxy for every
// request of the web view, and VELTO_TEST_TLS_HOST with
// VELTO_TEST_TLS_CERTIFICATE (a PEM file) a certificate accepted for that
// host. The page itself stays the shipped one.
//
// WebKit answers a driver's screenshot only after the web process has
// painted something since the request. With the view's hardware
// acceleration off (as shipped), a page that has nothing left to draw never
// paints again, and the screenshot never comes. A one-pixel mark that
// changes by one step of alpha four times a second keeps a paint coming
// (of that pixel alone) without being seen.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <webkit2/webkit2.h>

#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"
#include "platform/bluez/exit_guard.h"
#include "shell/gtk/shell.h"

namespace {

using ProxySettings = std::unique_ptr<WebKitNetworkProxySettings,
                                      velto::glib::Releaser<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>>;

constexpr std::string_view commands_path = "/automation/commands";

// window.veltoCommands.invoke(name, argsJson) -> Promise of the reply text,
// the contract of the transport the page's bridge claims.
constexpr const char* commands_document = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>velto commands</title>
<script>
  'use strict';
  const offer = window.velto;
  const invoke = offer && typeof offer.claim === 'function' ? offer.claim() : undefined;
  if (typeof invoke === 'function') {
    Object.defineProperty(window, 'veltoCommands', { value: Object.freeze({ invoke }) });
  }
</script>
</head>
<body>velto commands</body>
</html>
)HTML";

class Automation final : public velto::gtk::ShellVariant {
public:
    bool automated() const override { return true; }

    void context_created(WebKitWebContext* context, velto::gtk::ShellAccess access) override {
        access_ = std::move(access);
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        route_network(context);
    }

    std::optional<std::string> document(std::string_view path) const override {
        if (path != commands_path) return std::nullopt;
        return std::string(commands_document);
    }

    void view_created(WebKitWebContext*, WebKitWebView* view) override {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            paint_tick_css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
        // In a world of its own: the page's script sees none of it.
        WebKitUserScript* script =
            webkit_user_script_new_for_world(paint_tick_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "velto-paint-tick", nullptr,
                                             nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

private:
    static void route_network(WebKitWebContext* context) {
        if (const char* proxy = std::getenv("VELTO_TEST_PROXY")) {
            ProxySettings settings(webkit_network_proxy_settings_new(proxy, nullptr));
            webkit_website_data_manager_set_network_proxy_settings(
                webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                settings.get());
        }
        const char* host = std::getenv("VELTO_TEST_TLS_HOST");
        const char* file = std::getenv("VELTO_TEST_TLS_CERTIFICATE");
        if (host == nullptr || file == nullptr) return;
        velto::glib::Error error;
        velto::glib::Object<GTlsCertificate> certificate(
            g_tls_certificate_new_from_file(file, velto::glib::out(error)));
        if (!certificate) {
            // The test then sees the host refused; this says why.
            std::fprintf(stderr, "velto-automation: %s: %s\n", file, error->message);
            return;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host);
    }

    static constexpr const char* paint_tick_css =
        "html::after { content: ''; position: fixed; left: 0; top: 0; width: 1px; height: 1px;"
        " pointer-events: none; }"
        "html[data-velto-paint-tick]::after { background: rgba(0, 0, 0, 0.004); }";
    static constexpr const char* paint_tick_js =
        "setInterval(() => document.documentElement.toggleAttribute('data-velto-paint-tick'), 250);";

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
