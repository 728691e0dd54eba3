#include "shell/gtk/exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "app/startup.h"
#include "core/thread_launch.h"

namespace velto::gtk {
namespace {

// How long the main loop gets to take the exit over.
constexpr auto main_loop_grace = std::chrono::seconds(1);

// Written by the handler, read by the thread: a handler may do little more
// than write(). Close-on-exec, so no process velto starts holds it.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!write(signal_pipe[1], &byte, 1);
    errno = saved;
}

void wait_for_signals(Application& app, const std::function<void()>& ask_main_loop) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(signal_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (app.session_ending()) continue;  // the exit is under way already
        ask_main_loop();
        const auto deadline = std::chrono::steady_clock::now() + main_loop_grace;
        while (!app.session_ending() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (app.session_ending()) continue;
        // The main loop is stuck: nothing of the window can be cleaned up,
        // but the listening must end all the same.
        (void)app.end_session(exit_session_bound - main_loop_grace);
        end_process(0);
    }
}

}  // namespace

void end_on_exit_signals(Application& app, std::function<void()> ask_main_loop) {
    if (pipe2(signal_pipe, O_CLOEXEC) != 0) fatal(std::string("Failed to setup app: signal pipe: ") + std::strerror(errno));
    auto watcher = launch_detached_thread([&app, ask = std::move(ask_main_loop)] { wait_for_signals(app, ask); });
    if (!watcher) fatal("Failed to setup app: signal thread: " + watcher.error());
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

}  // namespace velto::gtk
