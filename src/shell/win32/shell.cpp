#include "shell/win32/shell.h"

#include <objbase.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/startup.h"
#include "shell/common/shell_base.h"
#include "shell/win32/app_icon.h"
#include "shell/win32/asset_origin.h"
#include "shell/win32/bridge.h"
#include "shell/win32/error_dialog.h"
#include "shell/win32/main_window.h"
#include "shell/win32/navigation.h"
#include "shell/win32/text.h"
#include "shell/win32/tray.h"
#include "shell/win32/webview2_missing.h"
#include "shell/win32/webview2_runtime.h"
#include "win/handles.h"

namespace velto::win32 {
namespace {

// Posted to the main thread once the loop runs: its first ready event.
constexpr UINT ready_message = WM_APP + 0x100;

// What one of WebView2's completion handlers reports.
template <class Interface>
struct Completion {
    bool done = false;
    HRESULT outcome = E_FAIL;
    ComRef<Interface> object;

    void finish(HRESULT code, Interface* created = nullptr) {
        outcome = code;
        object = ComRef<Interface>::share(created);
        done = true;
    }
};

// Outcome of waiting for a completion handler.
enum class Wait { done, quit };

// Runs the message loop until `done` is set by a handler. An exit requested
// meanwhile (the window closed) is left for the main loop to see.
Wait pump_until(const bool& done) {
    MSG msg;
    while (!done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return Wait::quit;
        }
        if (got < 0) return Wait::quit;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return Wait::done;
}

// The missing runtime has a dialog of its own; the fatal error that follows
// it shows no second one.
bool told_runtime_missing = false;

std::string missing_runtime(const std::string& detail) {
    // The user is told in a dialog; the error then ends the startup.
    show_webview2_missing_dialog(nullptr);
    told_runtime_missing = true;
    return "Could not find the WebView2 Runtime: " + detail;
}

void show_fatal_error(std::string_view message) {
    if (!told_runtime_missing) show_fatal_error_dialog(message);
}

class Win32Shell final : public ShellBase {
public:
    Win32Shell() : ShellBase(page_origin()) {}

    StepError build(Application& app, const AppConfig& config) override;
    int run_event_loop(std::function<void()> on_ready) override;
    StepError create_main_window() override;

private:
    void quit_event_loop() override;
    Result<std::unique_ptr<velto::Tray>, std::string> make_tray() override;
    void hide_main_window() override;
    void release_view() override;

    StepError open_view();
    StepError set_up_view(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller);
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    static void CALLBACK reopen_view(HWND, UINT, UINT_PTR timer, DWORD);
    void close_view();
    HWND main_window() const { return window_ ? window_->handle() : nullptr; }

    static Win32Shell* instance_;
    std::optional<WebView2Runtime> webview2_;  // the loader and the installed runtime
    std::wstring data_folder_;
    std::unique_ptr<MainWindow> window_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    std::unique_ptr<Bridge> bridge_;
};

Win32Shell* Win32Shell::instance_ = nullptr;

StepError Win32Shell::build(Application& app, const AppConfig& config) {
    instance_ = this;
    keep(app, config);
    // WebView2 and the shell's dialogs want a single-threaded apartment on
    // the UI thread.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(result)) return "cannot initialise COM: " + describe_hresult(result);
    // Every fatal error from here on is also shown to the user.
    show_fatal_errors_with(&show_fatal_error);
    return std::nullopt;
}

int Win32Shell::run_event_loop(std::function<void()> on_ready) {
    PostThreadMessageW(GetCurrentThreadId(), ready_message, 0, 0);
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got < 0) break;
        if (msg.hwnd == nullptr && msg.message == ready_message) {
            if (on_ready) std::exchange(on_ready, nullptr)();
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

StepError Win32Shell::create_main_window() {
    auto loaded = WebView2Runtime::load();
    if (!loaded) return loaded.error();
    webview2_ = std::move(loaded).value();
    std::string detail;
    if (!webview2_->installed(detail)) return missing_runtime(detail);
    auto folder = web_view_data_folder(config().identity.identifier);
    if (!folder) return folder.error();
    data_folder_ = std::move(folder).value();

    auto created = MainWindow::create(config().window, [this] {
        // No window is left: the app ends with code 0. The window has
        // closed the controller.
        if (bridge_) bridge_->detach();
        view_.reset();
        controller_.reset();
        request_exit(0);
    });
    if (!created) return created.error();
    window_ = std::move(created).value();
    return open_view();
}

// The environment, the controller and the view in the window; nothing when
// the window was closed meanwhile.
StepError Win32Shell::open_view() {
    // The handlers may still run after a wait was given up (the window was
    // closed meanwhile), so what they fill in is shared with them.
    auto environment = std::make_shared<Completion<ICoreWebView2Environment>>();
    HRESULT result = webview2_->create_environment(
        data_folder_,
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [environment](HRESULT code, ICoreWebView2Environment* created_environment) {
                environment->finish(code, created_environment);
                return S_OK;
            })
            .get());
    if (FAILED(result)) environment->finish(result, nullptr);
    if (pump_until(environment->done) == Wait::quit) return std::nullopt;
    if (FAILED(environment->outcome) || !environment->object) {
        if (is_missing_runtime(environment->outcome)) return missing_runtime(describe_hresult(environment->outcome));
        return "cannot create the WebView2 environment: " + describe_hresult(environment->outcome);
    }

    auto controller = std::make_shared<Completion<ICoreWebView2Controller>>();
    result = environment->object->CreateCoreWebView2Controller(
        window_->handle(), make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [controller](HRESULT code, ICoreWebView2Controller* created_controller) {
                                   controller->finish(code, created_controller);
                                   return S_OK;
                               })
                               .get());
    if (FAILED(result)) controller->finish(result, nullptr);
    // The user may close the window while the view is being made.
    if (pump_until(controller->done) == Wait::quit || main_window() == nullptr) return std::nullopt;
    if (FAILED(controller->outcome) || !controller->object) {
        return "cannot create the web view: " + describe_hresult(controller->outcome);
    }
    controller_ = controller->object;
    return set_up_view(environment->object.get(), controller->object.get());
}

StepError Win32Shell::set_up_view(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller) {
    ComRef<ICoreWebView2> view;
    HRESULT result = controller->get_CoreWebView2(view.put());
    if (FAILED(result)) return "cannot reach the web view: " + describe_hresult(result);

    ComRef<ICoreWebView2Settings> settings;
    result = view->get_Settings(settings.put());
    if (FAILED(result)) return "cannot reach the web view's settings: " + describe_hresult(result);
    const WindowConfig& window = config().window;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(window.devtools ? TRUE : FALSE);
    settings->put_IsZoomControlEnabled(window.zoom_hotkeys ? TRUE : FALSE);
    // Pinch zoom is a setting of its own; runtimes before it have none to turn off.
    if (auto settings5 = settings.as<ICoreWebView2Settings5>()) settings5->put_IsPinchZoomEnabled(FALSE);
    // The browser's own keys (F5 and Ctrl+R reload, Ctrl+P prints, Ctrl+F
    // finds, Alt+Left goes back) would replace or cover the page; velto's
    // page has none of these. Runtimes before the setting have no way off.
    if (auto settings3 = settings.as<ICoreWebView2Settings3>()) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);

    window_->attach_view(ComRef<ICoreWebView2Controller>::share(controller));
    view_ = view;

    // A dead page or browser process is met here; the rest leave the page be.
    EventRegistrationToken failed_token;
    result = view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                         [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                             COREWEBVIEW2_PROCESS_FAILED_KIND kind;
                                             if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) process_failed(kind);
                                             return S_OK;
                                         })
                                         .get(),
                                     &failed_token);
    if (FAILED(result)) return "cannot watch the web view's processes: " + describe_hresult(result);

    // Serving and the bridge are in place before the first request.
    result = serve_assets(view.get(), environment, origin(), config().assets);
    if (FAILED(result)) return "cannot serve the page: " + describe_hresult(result);
    std::string error;
    auto script = std::make_shared<Completion<IUnknown>>();
    bridge_ = Bridge::install(app(), view.get(), origin(),
                              Bridge::Hooks{[script](HRESULT code) { script->finish(code); }, [this] { page_called(); }},
                              error);
    if (!bridge_) return error;
    use_page_bridge(bridge_->core());
    result = install_navigation_policy(
        view.get(), NavigationRules{origin(), config().capability.opener_schemes, [this] { page_replaced(); }});
    if (FAILED(result)) return "cannot install the navigation policy: " + describe_hresult(result);

    // The first document must find window.velto.
    if (pump_until(script->done) == Wait::quit || main_window() == nullptr) return std::nullopt;
    if (FAILED(script->outcome)) return "cannot install the command bridge: " + describe_hresult(script->outcome);

    const std::wstring url = widen(origin().url(window.page_path));
    result = view->Navigate(url.c_str());
    if (FAILED(result)) return "cannot open the page: " + describe_hresult(result);
    if (window.focus) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return std::nullopt;
}

// A dead page process leaves the view blank: the page is loaded again (see
// page_process_gone for how often). With the browser process gone the whole
// view is gone: it is made anew from the main loop, not from inside the
// view's own event.
void Win32Shell::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (exiting() || !view_) return;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // Its navigation fails the calls of the page that died.
        if (page_process_gone()) view_->Reload();
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // Reported again about every 15 s while it lasts, and a busy
        // machine alone can cause it: only a page that stays unresponsive
        // is given up (see page_unresponsive).
        if (page_unresponsive()) view_->Reload();
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The page that comes back shows no listening, so nothing may play.
        app().end_listening();
        // A zero-delay thread timer also runs inside modal loops (a menu).
        if (SetTimer(nullptr, 0, 0, reopen_view) == 0) fatal("error while running velto: cannot restart the web view");
        return;
    default:
        // GPU, utility, plug-in and frame processes: the page itself lives on.
        return;
    }
}

void CALLBACK Win32Shell::reopen_view(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    Win32Shell* shell = instance_;
    if (shell->exiting() || !shell->view_) return;
    shell->close_view();
    shell->page_called();  // a new view, a new page: nothing is being reloaded
    if (StepError error = shell->open_view()) fatal("error while running velto: " + *error);
}

// Lets go of the view: its pending calls are failed, the controller closed.
void Win32Shell::close_view() {
    bridge_.reset();
    view_.reset();
    if (controller_) {
        controller_->Close();
        controller_.reset();
    }
}

Result<std::unique_ptr<velto::Tray>, std::string> Win32Shell::make_tray() {
    const win::Icon icon(load_app_icon(32));  // the tray keeps its own copy
    if (!icon) return std::string("the executable has no application icon");
    auto tray = win32::setup_tray(TrayHost{[this] { return main_window(); }, [this](int code) { request_exit(code); }},
                                  icon.get());
    if (!tray) return std::move(tray).error();
    return std::unique_ptr<velto::Tray>(std::move(tray).value());
}

void Win32Shell::quit_event_loop() { PostQuitMessage(exit_code()); }

void Win32Shell::hide_main_window() {
    if (HWND window = main_window()) ShowWindow(window, SW_HIDE);
}

// The web view's objects are let go of before the process ends.
void Win32Shell::release_view() {
    close_view();
    window_.reset();
}

}  // namespace

void run(std::shared_ptr<DeviceRuntime> runtime) {
    auto* shell = new Win32Shell();  // kept to the end of the process
    velto::run(*shell, std::move(runtime), build_config);
}

}  // namespace velto::win32
