#include "shell/gtk/shell.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/config.h"
#include "glib/owned.h"
#include "shell/gtk/app_icon.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/tray.h"

namespace velto::gtk {
namespace {

constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

// Ends the process at once. Worker threads may still be blocked in system
// calls and own objects that static destructors would tear down under them,
// so nothing runs after this but the kernel's cleanup.
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    end_process(101);
}

struct ConfigJob {
    std::optional<AppConfig> config;
    std::string error;
};

void* build_config_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->config = build_config();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The configuration is built on a thread with a large stack while the main
// thread waits.
AppConfig build_config_on_big_stack() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, config_stack_size);
    pthread_t thread;
    if (err == 0) err = pthread_create(&thread, &attr, build_config_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "velto: the configuration failed during its creation: %s\n", job.error.c_str());
        end_process(101);
    }
    return std::move(*job.config);
}

// Everything the running app holds. Lives until the process ends.
struct Shell {
    ShellOptions options;
    Application* app = nullptr;
    AppConfig config;
    AppOrigin origin;
    glib::Object<GdkPixbuf> icon;
    WebKitWebContext* context = nullptr;
    GtkWindow* window = nullptr;  // weak: null once the window is gone
    WebKitWebView* view = nullptr;  // weak, likewise
    bool window_created = false;
    // A reload after a crash of the web process is under way and its page
    // has not called the native side yet.
    bool reloading_after_crash = false;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<Tray> tray;
    bool exiting = false;
    int exit_code = 0;

    void request_exit(int code) {
        if (exiting) return;
        exiting = true;
        exit_code = code;
        gtk_main_quit();
    }
};

void on_window_destroy(GtkWidget*, gpointer data) {
    // No window is left: the app ends with code 0.
    static_cast<Shell*>(data)->request_exit(0);
}

// A dead web process leaves the view blank: load the page again, once per
// crash. When the page dies again before the reloaded page has called the
// native side at all, it would only die again, so the view stays as it is.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell->exiting || shell->reloading_after_crash) return FALSE;
    shell->reloading_after_crash = true;
    webkit_web_view_reload(view);
    return FALSE;
}

// Runs before the bridge's own handler, which takes the message.
gboolean on_page_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer data) {
    static_cast<Shell*>(data)->reloading_after_crash = false;
    return FALSE;
}

// Creates the window "main" with its view, bridge and navigation rules, and
// starts its first load. Runs once: on the first ready event, or earlier when
// a WebDriver session asks for the view first (test variant).
WebKitWebView* ensure_main_window(Shell* shell) {
    if (shell->window_created) return shell->view;
    shell->window_created = true;
    const bool automated = shell->options.allow_automation != nullptr;

    register_asset_scheme(shell->context, shell->origin, shell->config.assets);
    MainWindow main = create_main_window(shell->config.window, shell->context, shell->icon.get(), automated);
    shell->window = main.window;
    shell->view = main.view;
    g_object_add_weak_pointer(G_OBJECT(main.window), reinterpret_cast<gpointer*>(&shell->window));
    g_object_add_weak_pointer(G_OBJECT(main.view), reinterpret_cast<gpointer*>(&shell->view));
    g_signal_connect(main.window, "destroy", G_CALLBACK(on_window_destroy), shell);

    const auto& schemes = shell->config.capability.opener_schemes;
    install_navigation_policy(
        main.view, NavigationRules{shell->origin, std::vector<std::string>(schemes.begin(), schemes.end()), automated});
    const std::string call_signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    g_signal_connect(webkit_web_view_get_user_content_manager(main.view), call_signal.c_str(),
                     G_CALLBACK(on_page_call), shell);
    shell->bridge = std::make_unique<Bridge>(*shell->app, main.view, shell->origin);
    g_signal_connect(main.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell);
    if (shell->options.instrument != nullptr) shell->options.instrument(shell->context, main.view);
    if (automated) {
        webkit_web_view_load_uri(main.view, "about:blank");
    } else {
        const std::string url(shell->config.window.url);
        webkit_web_view_load_uri(main.view, url.c_str());
    }
    return main.view;
}

// The first turn of the main loop: the window opens the page, then the tray
// appears (never before the window exists).
gboolean on_ready(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    ensure_main_window(shell);

    TrayHost host{
        [shell] { return shell->window; },
        [shell](int code) { shell->request_exit(code); },
    };
    auto tray = setup_tray(std::move(host), shell->icon.get());
    if (!tray) fatal("Failed to setup app: " + tray.error());
    shell->tray = std::move(tray).value();
    return G_SOURCE_REMOVE;
}

}  // namespace

void run(std::shared_ptr<DeviceRuntime> runtime, const ShellOptions& options) {
    auto* shell = new Shell{};  // kept to the end of the process
    shell->options = options;
    if (options.allow_automation == nullptr) {
        // WebKit opens a remote inspector, which can run script in the page
        // and so call every command, whenever these name an address. Only
        // the test variant may be driven from outside.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // The application: AppState, the worker pool and the command router.
    shell->app = new Application(std::move(runtime));

    shell->config = build_config_on_big_stack();
    shell->origin = AppOrigin{std::string(shell->config.asset_scheme), std::string(shell->config.asset_host)};

    const std::string program(shell->config.identity.package_name);
    const std::string product(shell->config.identity.product_name);
    g_set_prgname(program.c_str());
    g_set_application_name(product.c_str());
    // GTK gets no command line: the app reads none.
    if (!gtk_init_check(nullptr, nullptr)) fatal("error while running velto: cannot open the display");
    auto icon = load_app_icon(shell->config.icon_png);
    if (!icon) fatal("Failed to setup app: " + icon.error());
    shell->icon = std::move(icon).value();
    gtk_window_set_default_icon(shell->icon.get());
    shell->context = webkit_web_context_new();
    // The web process runs in WebKit's sandbox (bubblewrap, with D-Bus through
    // xdg-dbus-proxy): page content gets no view of velto's files or buses.
    webkit_web_context_set_sandbox_enabled(shell->context, TRUE);
    if (options.allow_automation != nullptr) {
        // At once: the context's inspector server takes connections from now
        // on, and a driver that connects before automation is allowed is
        // never answered.
        options.allow_automation(shell->context, AutomationHost{
                                                     [shell] { return ensure_main_window(shell); },
                                                     [shell] { shell->request_exit(0); },
                                                 });
    }

    // A polite kill ends the app like "Quit", so the tray item leaves the bus.
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            shell);
    }

    g_idle_add(on_ready, shell);
    gtk_main();

    // Exit cleanup: the tray item leaves the bus, the window is hidden.
    const bool on_bus = shell->tray && !shell->tray->bus_name().empty();
    shell->tray.reset();
    if (on_bus) {
        // Let the item's removal reach the bus before the process goes.
        const glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    }
    if (shell->window != nullptr) gtk_widget_hide(GTK_WIDGET(shell->window));
    end_process(shell->exit_code);
}

}  // namespace velto::gtk
