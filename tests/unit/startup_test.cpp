/*
 * Drives the startup with a scripted shell and checks the order of its steps, its exit codes and
 * its error texts. Each step writes a bracketed tag to standard error, and EXPECT_EXIT runs the
 * startup in a child process and matches that output, so the tags are the record of what ran.
 * run() calls the shell's build and event loop; the window and tray follow from on_ready, and
 * cleanup comes after the loop. The runtime's preparation comes from a worker, so the loop waits
 * for it before it ends.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/fake/fake_runtime.h"
#include "session/app_state.h"

namespace velto {
namespace {

// Says when the startup has it prepare, and lets the shell wait for that
// (it happens on a worker).
struct PreparedRuntime final : fake::Runtime {
    std::mutex mutex;
    std::condition_variable changed;
    bool prepared = false;

    void prepare() override {
        // The tag goes out before the flag is set, so a shell woken by the flag cannot print
        // "[requested-exit]" ahead of "[prepare]".
        std::fprintf(stderr, "[prepare]");
        std::fflush(stderr);
        std::lock_guard lock(mutex);
        prepared = true;
        changed.notify_all();
    }
    void wait_prepared() {
        std::unique_lock lock(mutex);
        // The predicate covers a prepare() that finished before the wait began. After a timeout
        // the loop simply goes on, and the absent tag fails the match.
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return prepared; });
    }
};

// Stands in for a desktop shell: says on standard error, in one line, which
// step ran, and fails the steps it is told to.
struct ScriptedShell final : DesktopShell {
    std::shared_ptr<PreparedRuntime> runtime = std::make_shared<PreparedRuntime>();
    // An empty text lets the step succeed; any other is returned as its error.
    std::string fail_build, fail_window, fail_tray;
    int exit_code = 0;

    static void say(const char* step) {
        std::fprintf(stderr, "[%s]", step);
        std::fflush(stderr);
    }
    static StepError step(const char* name, const std::string& failure) {
        // Written before the outcome is decided, so a failing step still shows in the output.
        say(name);
        if (failure.empty()) return std::nullopt;
        return failure;
    }

    StepError build(Application& app, const AppConfig& config) override {
        // These two tags appear only if the state was registered and the configuration arrived
        // before build was called.
        if (app.states().get<AppState>() != nullptr) say("state");
        if (config.window.label == "main") say("config");
        return step("build", fail_build);
    }
    int run_event_loop(std::function<void()> on_ready) override {
        say("loop");
        on_ready();
        runtime->wait_prepared();
        say("requested-exit");
        return exit_code;
    }
    StepError create_main_window() override { return step("window", fail_window); }
    StepError setup_tray() override { return step("tray", fail_tray); }
    void exit_cleanup() override { say("cleanup"); }
};

AppConfig small_config() {
    AppConfig config{};
    config.window.label = "main";
    return config;
}

AppConfig failing_config() { throw std::runtime_error("no assets"); }

// Needs far more stack than a default thread on Windows (1 MiB) has.
AppConfig stack_hungry_config() {
    volatile char big[6 * 1024 * 1024];
    // One write per 4096 bytes touches the whole 6 MiB array, 1536 writes in all, and volatile
    // keeps them from being optimized away. Each offset is a multiple of 256, so the stored bytes,
    // and the width read below, are 0.
    for (std::size_t i = 0; i < sizeof big; i += 4096) big[i] = static_cast<char>(i);
    AppConfig config = small_config();
    config.window.width = big[4096];
    return config;
}

void run_shell(ScriptedShell shell, AppConfig (*build)() = small_config) {
    // run() has to end the process itself: EXPECT_EXIT fails a statement that returns.
    run(shell, shell.runtime, build);
}

TEST(StartupDeathTest, RunsTheStepsInOrderAndExitsWithTheRequestedCode) {
    EXPECT_EXIT(run_shell({}), ::testing::ExitedWithCode(0),
                "^\\[state\\]\\[config\\]\\[build\\]\\[loop\\]\\[window\\]\\[tray\\]\\[prepare\\]\\[requested-exit\\]"
                "\\[cleanup\\]$");
    ScriptedShell quits_with_3;
    quits_with_3.exit_code = 3;
    EXPECT_EXIT(run_shell(quits_with_3), ::testing::ExitedWithCode(3), "\\[cleanup\\]$");
}

TEST(StartupDeathTest, FailuresEndTheProcessWithTheirTextsAndStatus101) {
    ScriptedShell no_display;
    no_display.fail_build = "cannot open the display";
    // The tail is anchored, so no "[loop]" or "[cleanup]" may follow a failed build.
    EXPECT_EXIT(run_shell(no_display), ::testing::ExitedWithCode(101),
                "\\[build\\]error while running velto: cannot open the display\n$");

    // No tray icon is ever built when the window could not be.
    ScriptedShell no_window;
    no_window.fail_window = "Could not find the WebView2 Runtime";
    EXPECT_EXIT(run_shell(no_window), ::testing::ExitedWithCode(101),
                "\\[loop\\]\\[window\\]Failed to setup app: Could not find the WebView2 Runtime\n$");

    ScriptedShell no_tray;
    no_tray.fail_tray = "no notification area";
    EXPECT_EXIT(run_shell(no_tray), ::testing::ExitedWithCode(101),
                "\\[window\\]\\[tray\\]Failed to setup app: no notification area\n$");

    // Anchored at the start: no shell step may run before the configuration exists.
    EXPECT_EXIT(run_shell({}, failing_config), ::testing::ExitedWithCode(101),
                "^velto: the configuration failed during its creation: no assets\n$");
}

void show_on_stderr(std::string_view message) {
    std::fprintf(stderr, "[shown: %.*s]", static_cast<int>(message.size()), message.data());
}

TEST(StartupDeathTest, AFatalErrorIsShownAfterItsLineOnceAndOnlyOnTheShellsThread) {
    EXPECT_EXIT(
        {
            show_fatal_errors_with(&show_on_stderr);
            fatal("no tray");
        },
        ::testing::ExitedWithCode(101), "^no tray\n\\[shown: no tray\\]$");
    // One raised while the first is shown ends the process at once.
    EXPECT_EXIT(
        {
            show_fatal_errors_with(+[](std::string_view message) {
                show_on_stderr(message);
                // The handler must not be entered again from here, or it would recurse without
                // end; "again" is expected as a line with no second "[shown: ...]".
                fatal("again");
            });
            fatal("no tray");
        },
        ::testing::ExitedWithCode(101), "^no tray\n\\[shown: no tray\\]again\n$");
    // A dialog belongs to the shell's thread: elsewhere only the line.
    EXPECT_EXIT(
        {
            show_fatal_errors_with(&show_on_stderr);
            std::thread([] { fatal("from a worker"); }).join();
        },
        ::testing::ExitedWithCode(101), "^from a worker\n$");
}

TEST(StartupDeathTest, BuildsTheConfigurationOnAnEightMebibyteStack) {
    // The 6 MiB array fits in 8 MiB; on a smaller stack the child would crash instead of exiting
    // with 0.
    EXPECT_EXIT(run_shell({}, stack_hungry_config), ::testing::ExitedWithCode(0), "\\[cleanup\\]$");
}

}  // namespace
}  // namespace velto
