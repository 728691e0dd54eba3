#include "shell/gtk/shell.h"

#include <glib-unix.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/config.h"
#include "app/invoke_script.h"
#include "app/startup.h"
#include "glib/owned.h"
#include "shell/gtk/app_icon.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/start_failure.h"
#include "shell/gtk/tray.h"

namespace velto::gtk {
namespace {

// The GTK steps of the shared startup. Lives until the process ends.
class GtkShell final : public DesktopShell {
public:
    explicit GtkShell(const ShellOptions& options) : options_(options) {}

    StepError build(Application& app, const AppConfig& config) override;
    int run_event_loop(std::function<void()> on_ready) override;
    StepError create_main_window() override;
    StepError setup_tray() override;
    void exit_cleanup() override;

private:
    // Creates the window "main" with its view, bridge and navigation rules,
    // and starts its first load. Runs once: on the first ready event, or
    // earlier when a WebDriver session asks for the view first (test
    // variant).
    StepError ensure_main_window();
    void request_exit(int code);

    static void on_window_destroy(GtkWidget*, gpointer data);
    static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data);
    static gboolean on_page_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer data);

    ShellOptions options_;
    Application* app_ = nullptr;
    const AppConfig* config_ = nullptr;
    AppOrigin origin_;
    glib::Object<GdkPixbuf> icon_;
    WebKitWebContext* context_ = nullptr;
    GtkWindow* window_ = nullptr;      // weak: null once the window is gone
    WebKitWebView* view_ = nullptr;    // weak, likewise
    bool window_created_ = false;
    // A reload after a crash of the web process is under way and its page
    // has not called the native side yet.
    bool reloading_after_crash_ = false;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<Tray> tray_;
    std::function<void()> on_ready_;
    bool exiting_ = false;
    int exit_code_ = 0;
};

StepError GtkShell::build(Application& app, const AppConfig& config) {
    app_ = &app;
    config_ = &config;
    origin_ = AppOrigin{std::string(config.asset_scheme), std::string(config.asset_host)};
    if (options_.allow_automation == nullptr) {
        // WebKit opens a remote inspector, which can run script in the page
        // and so call every command, whenever these name an address. Only
        // the test variant may be driven from outside.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // velto never runs the page without WebKit's sandbox, whatever the
    // environment says; where the sandbox cannot start it says why and ends.
    g_unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    const std::string program(config.identity.package_name);
    const std::string product(config.identity.product_name);
    g_set_prgname(program.c_str());
    g_set_application_name(product.c_str());
    // GTK gets no command line: the app reads none.
    if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
    show_reported_sandbox_start_failure();
    watch_for_sandbox_start_failures();
    context_ = webkit_web_context_new();
    // The web process runs in WebKit's sandbox (bubblewrap, with D-Bus through
    // xdg-dbus-proxy): page content gets no view of velto's files or buses.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    if (options_.allow_automation != nullptr) {
        // At once: the context's inspector server takes connections from now
        // on, and a driver that connects before automation is allowed is
        // never answered.
        options_.allow_automation(context_, AutomationHost{
                                                [this]() -> WebKitWebView* {
                                                    if (StepError error = ensure_main_window())
                                                        fatal("Failed to setup app: " + *error);
                                                    return view_;
                                                },
                                                [this] { request_exit(0); },
                                            });
    }

    // A polite kill ends the app like "Quit": the tray item leaves the bus
    // and the listening ends. The desktop session's end comes this way too
    // (SIGTERM, SIGHUP), and so does the session bus going away: its shared
    // connection raises SIGTERM when the bus closes it.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    return std::nullopt;
}

int GtkShell::run_event_loop(std::function<void()> on_ready) {
    on_ready_ = std::move(on_ready);
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<GtkShell*>(data);
            if (shell->on_ready_) std::exchange(shell->on_ready_, nullptr)();
            return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    return exit_code_;
}

StepError GtkShell::create_main_window() { return ensure_main_window(); }

StepError GtkShell::ensure_main_window() {
    if (window_created_) return std::nullopt;
    window_created_ = true;
    const bool automated = options_.allow_automation != nullptr;

    auto icon = load_app_icon(config_->icon_png);
    if (!icon) return icon.error();
    icon_ = std::move(icon).value();
    gtk_window_set_default_icon(icon_.get());

    register_asset_scheme(context_, origin_, config_->assets);
    MainWindow main = gtk::create_main_window(config_->window, context_, icon_.get(), automated);
    window_ = main.window;
    view_ = main.view;
    g_object_add_weak_pointer(G_OBJECT(main.window), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(main.view), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(main.window, "destroy", G_CALLBACK(on_window_destroy), this);

    const auto& schemes = config_->capability.opener_schemes;
    install_navigation_policy(
        main.view, NavigationRules{origin_, std::vector<std::string>(schemes.begin(), schemes.end()), automated});
    const std::string call_signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    g_signal_connect(webkit_web_view_get_user_content_manager(main.view), call_signal.c_str(),
                     G_CALLBACK(on_page_call), this);
    bridge_ = std::make_unique<Bridge>(*app_, main.view, origin_);
    g_signal_connect(main.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    forget_start_failures_once_a_page_runs(main.view);
    if (options_.instrument != nullptr) options_.instrument(context_, main.view);
    if (automated) {
        webkit_web_view_load_uri(main.view, "about:blank");
    } else {
        const std::string url(config_->window.url);
        webkit_web_view_load_uri(main.view, url.c_str());
    }
    return std::nullopt;
}

StepError GtkShell::setup_tray() {
    TrayHost host{
        [this] { return window_; },
        [this](int code) { request_exit(code); },
    };
    auto tray = gtk::setup_tray(std::move(host), icon_.get());
    if (!tray) return tray.error();
    tray_ = std::move(tray).value();
    return std::nullopt;
}

void GtkShell::exit_cleanup() {
    // The tray item leaves the bus, the window is hidden.
    const bool on_bus = tray_ && !tray_->bus_name().empty();
    tray_.reset();
    if (on_bus) {
        // Let the item's removal reach the bus before the process goes.
        const glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    }
    if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
}

void GtkShell::request_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    gtk_main_quit();
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
    // No window is left: the app ends with code 0.
    static_cast<GtkShell*>(data)->request_exit(0);
}

// A dead web process leaves the view blank: load the page again, once per
// crash. When the page dies again before the reloaded page has called the
// native side at all, it would only die again, so the view stays as it is.
gboolean GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (shell->exiting_) return FALSE;
    // The page that comes back (or the blank view) shows no listening, so
    // nothing may play: the listening ends with the page that showed it.
    shell->app_->end_listening();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell->reloading_after_crash_) return FALSE;
    shell->reloading_after_crash_ = true;
    webkit_web_view_reload(view);
    return FALSE;
}

// Runs before the bridge's own handler, which takes the message.
gboolean GtkShell::on_page_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer data) {
    static_cast<GtkShell*>(data)->reloading_after_crash_ = false;
    return FALSE;
}

}  // namespace

void run(std::shared_ptr<DeviceRuntime> runtime, const ShellOptions& options) {
    auto* shell = new GtkShell(options);  // kept to the end of the process
    velto::run(*shell, std::move(runtime), build_config);
}

}  // namespace velto::gtk
