#include "platform/bluez/exit_guard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>

#include <gio/gio.h>

#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"

namespace velto {
namespace {

// The devices velto has a link for, from its messages: "+<path>\n" when it
// has one, "-<path>\n" when it has none any more. Returns when velto's end
// of the socket closes.
std::set<std::string> follow(int socket) {
    std::set<std::string> linked;
    std::string buffered;
    char chunk[512];
    for (;;) {
        const ssize_t got = read(socket, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return linked;
        buffered.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = buffered.find('\n')) != std::string::npos; buffered.erase(0, end + 1)) {
            if (end < 2) continue;
            const std::string path = buffered.substr(1, end - 1);
            if (buffered[0] == '+') linked.insert(path);
            if (buffered[0] == '-') linked.erase(path);
        }
    }
}

struct Disconnects {
    GMainLoop* loop;
    std::size_t left;
};

// DisconnectProfile for every device in `linked`, all at once; waits for
// BlueZ's answers, at most exit_guard_bound.
void disconnect_all(const std::set<std::string>& linked) {
    glib::Error error;
    glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, glib::out(error)));
    glib::Object<GDBusConnection> bus;
    if (address) {
        bus.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, glib::out(error)));
    }
    if (!bus) {
        std::fprintf(stderr, "velto-guard: cannot reach BlueZ: %s\n", error ? error->message : "no system bus");
        return;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Disconnects calls{loop, linked.size()};
    for (const auto& path : linked) {
        std::fprintf(stderr, "velto-guard: velto ended with %s connected or connecting: disconnecting it\n",
                     path.c_str());
        g_dbus_connection_call(
            bus.get(), "org.bluez", path.c_str(), "org.bluez.Device1", "DisconnectProfile",
            g_variant_new("(s)", audio_source_uuid), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(std::chrono::milliseconds(exit_guard_bound).count()), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* calls = static_cast<Disconnects*>(data);
                const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                if (--calls->left == 0) g_main_loop_quit(calls->loop);
            },
            &calls);
    }
    g_timeout_add_seconds(
        static_cast<guint>(exit_guard_bound.count()),
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    g_main_loop_unref(loop);
}

[[noreturn]] void guard(int socket) {
    prctl(PR_SET_NAME, "velto-guard");
    // It ends by itself once velto is gone; a signal for the whole process
    // group (the terminal's Ctrl-C, the session's end) is velto's to handle.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(number, SIG_IGN);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    const std::set<std::string> linked = follow(socket);
    if (!linked.empty()) disconnect_all(linked);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace

std::shared_ptr<ExitGuard> ExitGuard::start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        guard(ends[1]);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return nullptr;
    }
    return std::shared_ptr<ExitGuard>(new ExitGuard(ends[0], pid));
}

ExitGuard::~ExitGuard() { close(socket_); }

void ExitGuard::tell(const std::string& path, bool linked) {
    const std::string message = (linked ? "+" : "-") + path + "\n";
    // Messages are a few dozen bytes, far below the socket's buffer.
    (void)send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace velto
