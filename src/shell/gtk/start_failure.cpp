#include "shell/gtk/start_failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "shell/gtk/error_dialog.h"

namespace velto::gtk {
namespace {

// WebKit's fatal messages when bubblewrap, the D-Bus proxy it runs in it,
// the seccomp filter or the new process's first handshake fail.
constexpr std::string_view sandbox_failure_marks[] = {
    "dbus-proxy", "dbus proxy", "bwrap", "bubblewrap", "seccomp", "readPIDFromPeer",
};

// Carries the reason from the image that failed to the fresh one that
// shows the dialog.
constexpr const char* reason_variable = "VELTO_SANDBOX_START_FAILURE";
// Marks the image started again after a first failure.
constexpr const char* retry_variable = "VELTO_SANDBOX_START_RETRY";

// This image was started again after a failure and no web process has run
// a page in it yet. WebKit may log from any of its threads.
std::atomic<bool> failed_before{false};

// Noted at the start, for the fresh image.
std::set<int> inherited_descriptors;
std::vector<std::string> command_line;
std::function<void()> end_session_first;

std::set<int> open_descriptors() {
    std::set<int> open;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return open;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != own) open.insert(static_cast<int>(fd));
    }
    closedir(dir);
    return open;
}

// Whatever this image opened (WebKit's memfds, its pipes, the sandbox's
// files) stays out of the fresh image; what the process was started with goes on.
void close_on_exec_all_but_inherited() {
    for (int fd : open_descriptors()) {
        if (inherited_descriptors.count(fd) > 0) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if ((level & G_LOG_LEVEL_ERROR) != 0) {
        for (gsize i = 0; i < count; ++i) {
            if (g_strcmp0(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
            const auto* text = static_cast<const char*>(fields[i].value);
            const std::string_view message =
                fields[i].length < 0 ? std::string_view(text) : std::string_view(text, std::size_t(fields[i].length));
            if (is_sandbox_start_failure(message)) report_sandbox_start_failure(message);
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

bool is_sandbox_start_failure(std::string_view message) {
    for (std::string_view mark : sandbox_failure_marks) {
        if (message.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

void prepare_for_a_fresh_start(std::function<void()> end_session) {
    inherited_descriptors = open_descriptors();
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\0', begin);
        command_line.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    end_session_first = std::move(end_session);
}

void watch_for_sandbox_start_failures() {
    // Out of the environment at once: the processes WebKit starts need not see it.
    failed_before = g_getenv(retry_variable) != nullptr;
    g_unsetenv(retry_variable);
    g_log_set_writer_func(write_log, nullptr, nullptr);
}

void forget_start_failures_once_a_page_runs(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) failed_before = false;
                     }),
                     nullptr);
}

void report_sandbox_start_failure(std::string_view reason) {
    static bool reporting = false;
    if (reporting) end_process(fatal_exit_code);
    reporting = true;
    const std::string text(reason);
    // libc's own, here and below: GLib's may log, and a message logged while
    // GLib handles a fatal one aborts at once.
    if (failed_before) {
        std::fprintf(stderr, "velto: cannot show its window: the sandbox of its web view did not start (%s)\n",
                     text.c_str());
        setenv(reason_variable, text.c_str(), 1);
    } else {
        // A web process that dies once as it starts is not worth a dialog;
        // one that dies again is. WebKit's words do not tell a lasting
        // failure from a passing one (a refused bwrap and a D-Bus proxy that
        // died once read alike), so each gets this one fresh start.
        std::fprintf(stderr, "velto: the sandbox of its web view did not start, starting again (%s)\n",
                     text.c_str());
        setenv(retry_variable, "1", 1);
    }
    std::fflush(stderr);
    // WebKit is half way through starting a process and ends this one as
    // soon as this returns; a dialog run from here would run WebKit's
    // pending work under it (it aborted in tries), and WebKit's state cannot
    // be started over in this image. A fresh image of velto, under the same
    // process id, starts again or shows the dialog instead.
    // The listening ends first, as at any exit: the fresh image knows
    // nothing of it.
    if (end_session_first) end_session_first();
    close_on_exec_all_but_inherited();
    std::vector<char*> args;
    char fallback[] = "velto";
    for (auto& arg : command_line) args.push_back(arg.data());
    if (args.empty()) args.push_back(fallback);
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    end_process(fatal_exit_code);
}

void show_reported_sandbox_start_failure() {
    const char* value = g_getenv(reason_variable);
    if (value == nullptr) return;
    const std::string reason(value);
    g_unsetenv(reason_variable);
    const std::string detail =
        "velto shows its window through WebKit, which runs the page in a sandbox (bubblewrap). The sandbox "
        "could not be started, and velto does not run without it.\n\n"
        "Where the system restricts unprivileged user namespaces (AppArmor), velto's package installs a profile "
        "that allows them for velto (/etc/apparmor.d/velto): reinstall the package, or load the profile with "
        "\"apparmor_parser -r /etc/apparmor.d/velto\" as root. Otherwise check that bubblewrap (bwrap) works "
        "on this system.\n\nWebKit said: " +
        reason;
    show_fatal_error_dialog(detail);
    end_process(fatal_exit_code);
}

}  // namespace velto::gtk
