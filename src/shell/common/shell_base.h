// What every desktop shell does the same way, around a few primitives of its
// own: an exit is asked for once and keeps its code, the tray goes before the
// window at exit, and a page whose process died is loaded again once per
// crash. A new shell derives from this and supplies the primitives below and
// the steps of the startup (app/startup.h).
#pragma once

#include <memory>
#include <string>

#include "app/application.h"
#include "app/config.h"
#include "app/startup.h"
#include "core/result.h"
#include "shell/common/origin.h"
#include "shell/common/page_bridge.h"
#include "shell/common/tray.h"

namespace velto {

class ShellBase : public DesktopShell {
public:
    // Ends the event loop with `code`; only the first request counts, later
    // ones (a second click on "Quit", the window closing on the way out)
    // change nothing. Main thread.
    void request_exit(int code);

    StepError setup_tray() final;
    // The tray icon is removed, then the window is hidden, then the shell
    // lets go of its view.
    void exit_cleanup() final;

protected:
    explicit ShellBase(Origin origin) : origin_(std::move(origin)) {}

    // Keeps what the shell serves; call from build().
    void keep(Application& app, const AppConfig& config) {
        app_ = &app;
        config_ = &config;
    }
    Application& app() const { return *app_; }
    const AppConfig& config() const { return *config_; }
    const Origin& origin() const { return origin_; }

    bool exiting() const { return exiting_; }
    int exit_code() const { return exit_code_; }

    // The page's process died. The page that comes back shows no listening,
    // so the listening ends; true when the page should be loaded again: once
    // per crash, and not again while the reloaded page has not called (it
    // would only die again). Never while exiting.
    bool page_process_gone();
    // The page's process did not answer for a while. WebView2 reports it
    // about every 15 s while it lasts, and a busy machine alone can cause
    // it, so a page is taken for dead (page_process_gone) only at the
    // unresponsive_reports_before_reload-th report in a row, with no message
    // of the page between them.
    bool page_unresponsive();
    // A document of the origin posted a message: a reload has worked, and
    // the page answers.
    void page_called() {
        reloading_after_crash_ = false;
        unresponsive_reports_ = 0;
    }

    // The bridge of the window's view, the one page_replaced() tells; set
    // again for each new view.
    void use_page_bridge(std::weak_ptr<PageBridge> bridge) { page_bridge_ = std::move(bridge); }
    // The window's page is about to be replaced: a load of its top document
    // begins (a reload, a navigation), or its web process ended. The calls
    // under way fail now, and the listening its commands began ends
    // (PageBridge::page_replaced). Each shell calls this from its own event,
    // before anything it does about the crash.
    void page_replaced();

    // The window system went away under the shell (the desktop session
    // ended): nothing of the window can be cleaned up any more, so the
    // listening ends (within exit_session_bound) and the process with 0.
    [[noreturn]] void desktop_gone();

    // The primitives.
    // Asks the event loop to return; run_event_loop() then returns exit_code().
    virtual void quit_event_loop() = 0;
    // The tray icon and menu with the application icon.
    virtual Result<std::unique_ptr<Tray>, std::string> make_tray() = 0;
    // Hides the window "main" if it still exists.
    virtual void hide_main_window() = 0;
    // Lets go of the web view and the window before the process ends.
    virtual void release_view() {}

private:
    Origin origin_;
    Application* app_ = nullptr;
    const AppConfig* config_ = nullptr;
    std::unique_ptr<Tray> tray_;
    std::weak_ptr<PageBridge> page_bridge_;
    bool exiting_ = false;
    int exit_code_ = 0;
    bool reloading_after_crash_ = false;
    int unresponsive_reports_ = 0;
};

// Three reports in a row: the page has not answered for about 45 s.
inline constexpr int unresponsive_reports_before_reload = 3;

}  // namespace velto
