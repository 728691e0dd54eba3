// The order in which velto is put together and ended, the same on every
// platform. A desktop shell (GTK, Win32) supplies the steps that touch the
// window system; run() calls them in order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/config.h"
#include "platform/device_runtime.h"

namespace velto {

// Exit status of every fatal error.
inline constexpr int fatal_exit_code = 101;

// How long an orderly exit waits at most for the system to end the
// listening (BlueZ frozen or gone must not keep velto from exiting).
inline constexpr std::chrono::milliseconds exit_session_bound{4000};

// Stack of the thread that builds the configuration.
inline constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

// Ends the process at once with `code`. Worker threads may still be blocked
// in system calls and own objects that static destructors would tear down
// under them, so nothing runs after this but the system's cleanup.
[[noreturn]] void end_process(int code);

// Writes `message` as one line to standard error, shows it to the user
// (see show_fatal_errors_with) and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

// Shows a fatal error where the user sees it (a dialog), returning once the
// user has dismissed it.
using FatalErrorNotice = void (*)(std::string_view message);

// From now on fatal() also hands its message to `notice`, when it is called
// on this thread (the shell's, which can show a dialog), once.
void show_fatal_errors_with(FatalErrorNotice notice);

// Builds the configuration with `build` on a new thread whose stack is
// 8 MiB, waiting for it. Ends the process when the thread cannot be created
// (fatal) or when `build` throws (one line on standard error, status 101).
AppConfig build_config_on_big_stack(AppConfig (*build)());

// The error text of a step that failed; nothing when it succeeded.
using StepError = std::optional<std::string>;

// What a platform's desktop shell does at the fixed points of the startup
// and the shutdown. Every member runs on the main thread.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Builds the event loop, the window system and the web view host for
    // `app` and `config` (both live to the end of the process).
    virtual StepError build(Application& app, const AppConfig& config) = 0;

    // Runs the event loop until an exit is requested and returns the
    // requested exit code. `on_ready` is called once, on its first turn.
    virtual int run_event_loop(std::function<void()> on_ready) = 0;

    // The window "main" with its web view, which starts loading the page at
    // the root of the asset origin; serving of the embedded assets is in
    // place before the view can ask for its first one.
    virtual StepError create_main_window() = 0;

    // The tray icon and its menu.
    virtual StepError setup_tray() = 0;

    // After the loop: the tray icon is removed and every window still there
    // is hidden.
    virtual void exit_cleanup() = 0;
};

// Assembles and runs velto on `shell`: the application (AppState and the
// command router), the configuration (`build_config` in the app) on its own
// thread, the shell, then on the first ready event the window, after it
// the tray, and then the device runtime's preparation (on a worker). After
// the loop: the listening ends (within exit_session_bound), then the shell's
// cleanup. Does not return: the process ends with the
// exit code the loop was asked for, or with 101 on a fatal error.
[[noreturn]] void run(DesktopShell& shell, std::shared_ptr<DeviceRuntime> runtime, AppConfig (*build)());

}  // namespace velto
