#include "shell/gtk/shell.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/config.h"
#include "app/startup.h"
#include "glib/owned.h"
#include "shell/common/shell_base.h"
#include "shell/gtk/app_icon.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/display_loss.h"
#include "shell/gtk/error_dialog.h"
#include "shell/gtk/exit_signals.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/start_failure.h"
#include "shell/gtk/tray.h"

namespace velto::gtk {
namespace {

// The GTK steps of the shared startup. Lives until the process ends.
class GtkShell final : public ShellBase {
public:
    explicit GtkShell(ShellVariant* variant) : ShellBase(page_origin()), variant_(variant) {}

    StepError build(Application& app, const AppConfig& config) override;
    int run_event_loop(std::function<void()> on_ready) override;
    StepError create_main_window() override;

private:
    // Creates the window "main" with its view, bridge and navigation rules,
    // and starts its first load. Runs once: on the first ready event, or
    // earlier when a WebDriver session asks for the view first (test
    // variant).
    StepError ensure_main_window();
    bool automated() const { return variant_ != nullptr && variant_->automated(); }

    void quit_event_loop() override { gtk_main_quit(); }
    Result<std::unique_ptr<velto::Tray>, std::string> make_tray() override;
    void hide_main_window() override;

    static void on_window_destroy(GtkWidget*, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data);

    ShellVariant* variant_;
    glib::Object<GdkPixbuf> icon_;
    WebKitWebContext* context_ = nullptr;
    GtkWindow* window_ = nullptr;    // weak: null once the window is gone
    WebKitWebView* view_ = nullptr;  // weak, likewise
    bool window_created_ = false;
    std::unique_ptr<Bridge> bridge_;
    std::function<void()> on_ready_;
};

StepError GtkShell::build(Application& app, const AppConfig& config) {
    keep(app, config);
    prepare_for_a_fresh_start([&app] { (void)app.end_session(exit_session_bound); });
    // First, as GTK and WebKit may wait for the session bus from here on.
    // A polite kill ends the app like "Quit": the tray item leaves the bus
    // and the listening ends. The desktop session's end comes this way too
    // (SIGTERM, SIGHUP), and so does the session bus going away: its shared
    // connection raises SIGTERM when the bus closes it.
    end_on_exit_signals(app, [this] {
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->request_exit(0);
                return G_SOURCE_REMOVE;
            },
            this);
    });
    if (!automated()) {
        // WebKit opens a remote inspector, which can run script in the page
        // and so call every command, whenever these name an address. Only
        // the test variant may be driven from outside.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // velto never runs the page without WebKit's sandbox, whatever the
    // environment says; where the sandbox cannot start it says why and ends.
    g_unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    // The program name is the desktop entry's id, which Wayland compositors
    // take as the window's app id to find its icon and name; X11's WM_CLASS
    // keeps "velto" as its class (the entry's StartupWMClass).
    const std::string desktop_id(config.identity.identifier);
    const std::string program(config.identity.package_name);
    const std::string product(config.identity.product_name);
    g_set_prgname(desktop_id.c_str());
    g_set_application_name(product.c_str());
    // GTK gets no command line: the app reads none.
    if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
    gdk_set_program_class(program.c_str());  // GTK's start sets its own
    // What GTK draws itself (Wayland's title bar, dialogs) is dark like the page.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // With a display, every fatal error from here on is also shown.
    show_fatal_errors_with(&show_fatal_error_dialog);
    show_reported_sandbox_start_failure();
    watch_for_sandbox_start_failures();
    // Website data and caches stay in memory: velto keeps nothing between
    // runs, so nothing of it goes into the user's folders.
    context_ = webkit_web_context_new_ephemeral();
    // The web process runs in WebKit's sandbox (bubblewrap, with D-Bus through
    // xdg-dbus-proxy): page content gets no view of velto's files or buses.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    if (variant_ != nullptr) {
        // At once: the context's inspector server takes connections from now
        // on, and a driver that connects before automation is allowed is
        // never answered.
        variant_->context_created(context_, ShellAccess{
                                                [this]() -> WebKitWebView* {
                                                    if (StepError error = ensure_main_window())
                                                        fatal("Failed to setup app: " + *error);
                                                    return view_;
                                                },
                                                [this] { request_exit(0); },
                                            });
    }

    // Or the X server goes first, and with it the window.
    on_display_loss([this] { desktop_gone(); });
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
    return exit_code();
}

StepError GtkShell::create_main_window() { return ensure_main_window(); }

StepError GtkShell::ensure_main_window() {
    if (window_created_) return std::nullopt;
    window_created_ = true;

    auto icon = load_app_icon(config().icon_png);
    if (!icon) return icon.error();
    icon_ = std::move(icon).value();
    gtk_window_set_default_icon(icon_.get());

    ExtraDocuments extra;
    if (variant_ != nullptr) extra = [variant = variant_](std::string_view path) { return variant->document(path); };
    register_asset_scheme(context_, origin(), config().assets, std::move(extra));
    MainWindow main = gtk::create_main_window(config().window, context_, icon_.get(), automated());
    window_ = main.window;
    view_ = main.view;
    g_object_add_weak_pointer(G_OBJECT(main.window), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(main.view), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(main.window, "destroy", G_CALLBACK(on_window_destroy), this);

    install_navigation_policy(main.view, NavigationRules{origin(), config().capability.opener_schemes, automated()});
    bridge_ = std::make_unique<Bridge>(app(), main.view, origin(), [this] { page_called(); });
    use_page_bridge(bridge_->core());
    g_signal_connect(main.view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(main.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    forget_start_failures_once_a_page_runs(main.view);
    if (variant_ != nullptr) variant_->view_created(context_, main.view);
    const std::string url = automated() ? std::string("about:blank") : origin().url(config().window.page_path);
    webkit_web_view_load_uri(main.view, url.c_str());
    return std::nullopt;
}

Result<std::unique_ptr<velto::Tray>, std::string> GtkShell::make_tray() {
    auto tray = gtk::setup_tray(TrayHost{[this] { return window_; }, [this](int code) { request_exit(code); }},
                                icon_.get());
    if (!tray) return std::move(tray).error();
    return std::unique_ptr<velto::Tray>(std::move(tray).value());
}

void GtkShell::hide_main_window() {
    if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
    // No window is left: the app ends with code 0.
    static_cast<GtkShell*>(data)->request_exit(0);
}

// Pending replies must not outlive their document: answering them after
// the next load has begun stalled that load, so every call still open is
// answered now and the late results are dropped.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShell*>(data)->page_replaced();
}

// A dead web process leaves the view blank: the page is loaded again (see
// page_process_gone for how often), once the calls of the page that died
// have failed.
gboolean GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->page_replaced();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        // Ended on purpose: nothing to reload, but the page showing the
        // listening is gone all the same.
        if (!shell->exiting()) shell->app().end_listening();
        return FALSE;
    }
    if (shell->page_process_gone()) webkit_web_view_reload(view);
    return FALSE;
}

}  // namespace

void run(std::shared_ptr<DeviceRuntime> runtime, ShellVariant* variant) {
    auto* shell = new GtkShell(variant);  // kept to the end of the process
    velto::run(*shell, std::move(runtime), build_config);
}

}  // namespace velto::gtk
