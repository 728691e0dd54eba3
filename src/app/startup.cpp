#include "app/startup.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace velto {
namespace {

struct ConfigJob {
    AppConfig (*build)();
    std::optional<AppConfig> config;
    std::string error;
};

// An exception that left a thread's start function would terminate the process, so both handlers
// turn it into text and leave `config` empty.
void* build_config_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->config = job->build();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

FatalErrorNotice fatal_notice = nullptr;
std::thread::id fatal_notice_thread;

}  // namespace

void show_fatal_errors_with(FatalErrorNotice notice) {
    fatal_notice = notice;
    fatal_notice_thread = std::this_thread::get_id();
}

void end_process(int code) {
    // _Exit does not promise to flush stdio buffers, so pending output is written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // A fatal error raised while the notice is up ends the process at once.
    static std::atomic<bool> noticed{false};
    if (fatal_notice != nullptr && std::this_thread::get_id() == fatal_notice_thread && !noticed.exchange(true))
        fatal_notice(message);
    end_process(fatal_exit_code);
}

AppConfig build_config_on_big_stack(AppConfig (*build)()) {
    ConfigJob job{build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, config_stack_size);
    pthread_t thread;
    // The thread writes into `job` on this stack frame, so the join must come before any use of
    // the result. pthread calls return their error code, hence `err` and not errno.
    if (err == 0) err = pthread_create(&thread, &attr, build_config_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "velto: the configuration failed during its creation: %s\n", job.error.c_str());
        end_process(fatal_exit_code);
    }
    return std::move(*job.config);
}

void run(DesktopShell& shell, std::shared_ptr<DeviceRuntime> runtime, AppConfig (*build)()) {
    // AppState and the command router; both live to the end of the process.
    auto* app = new Application(std::move(runtime));
    const auto* config = new AppConfig(build_config_on_big_stack(build));

    if (StepError error = shell.build(*app, *config)) fatal("error while running velto: " + *error);

    const int code = shell.run_event_loop([&shell, app] {
        // The window exists, and its page is loading, before the tray icon
        // is shown; both exist before the first call from the page.
        if (StepError error = shell.create_main_window()) fatal("Failed to setup app: " + *error);
        if (StepError error = shell.setup_tray()) fatal("Failed to setup app: " + *error);
        // While the page loads, the device runtime gets ready for its calls.
        app->prepare();
    });
    // The profile would outlive the process with BlueZ (the device goes on
    // sending to this computer), so velto gives it up on its way out, first:
    // the cleanup may wait on a desktop bus that does not answer.
    app->end_session(exit_session_bound);
    shell.exit_cleanup();
    end_process(code);
}

}  // namespace velto
