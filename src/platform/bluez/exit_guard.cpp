#include "platform/bluez/exit_guard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <gio/gio.h>

#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"
#include "platform/bluez/bus_link.h"

namespace velto {
namespace {

// The devices velto has a link for, from its messages: "+<path>\n" for a
// link, "*<path>\n" for one with a connect under way, "-<path>\n" for none.
// Returns them (true: connecting) when velto's end of the socket closes.
std::map<std::string, bool> follow(int socket) {
    std::map<std::string, bool> linked;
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
            if (buffered[0] == '-') {
                linked.erase(path);
            } else {
                linked[path] = buffered[0] == '*';
            }
        }
    }
}

struct Disconnects {
    GDBusConnection* bus;
    GMainLoop* loop;
    std::size_t unanswered = 0;
    std::set<std::string> connecting;  // watched for their profile coming up
};

void send_disconnect(Disconnects& calls, const std::string& path) {
    ++calls.unanswered;
    g_dbus_connection_call(
        calls.bus, "org.bluez", path.c_str(), "org.bluez.Device1", "DisconnectProfile",
        g_variant_new("(s)", audio_source_uuid), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(std::chrono::milliseconds(exit_guard_bound).count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* calls = static_cast<Disconnects*>(data);
            const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            // Devices that were connecting keep the guard until its bound.
            if (--calls->unanswered == 0 && calls->connecting.empty()) g_main_loop_quit(calls->loop);
        },
        &calls);
}

// A media transport appeared: when it is the profile of a device whose
// connect was under way, BlueZ connected it after all, for nobody.
void transport_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer data) {
    auto* calls = static_cast<Disconnects*>(data);
    const gchar* object = nullptr;
    GVariant* interfaces = nullptr;
    g_variant_get(parameters, "(&o@a{sa{sv}})", &object, &interfaces);
    const glib::Variant owned(interfaces);
    glib::Variant properties(g_variant_lookup_value(interfaces, "org.bluez.MediaTransport1", G_VARIANT_TYPE("a{sv}")));
    if (!properties) return;
    glib::Variant device(g_variant_lookup_value(properties.get(), "Device", G_VARIANT_TYPE_OBJECT_PATH));
    if (!device) return;
    const std::string path = g_variant_get_string(device.get(), nullptr);
    if (calls->connecting.erase(path) == 0) return;
    std::fprintf(stderr, "velto-guard: %s connected after velto ended: disconnecting it\n", path.c_str());
    send_disconnect(*calls, path);
}

// DisconnectProfile for every device in `linked`, all at once; waits for
// BlueZ's answers, and for the profiles of those that were connecting,
// exit_guard_bound at most.
void disconnect_all(const std::map<std::string, bool>& linked) {
    glib::Error error;
    glib::Object<GDBusConnection> bus = open_system_bus(error);
    if (!bus) {
        std::fprintf(stderr, "velto-guard: cannot reach BlueZ: %s\n", error ? error->message : "no system bus");
        return;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Disconnects calls{bus.get(), loop, 0, {}};
    for (const auto& [path, connecting] : linked) {
        if (connecting) calls.connecting.insert(path);
    }
    // Watching before disconnecting: the profile may come up at any moment.
    const guint watch =
        calls.connecting.empty()
            ? 0
            : g_dbus_connection_signal_subscribe(bus.get(), "org.bluez", "org.freedesktop.DBus.ObjectManager",
                                                 "InterfacesAdded", "/", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                 transport_added, &calls, nullptr);
    for (const auto& [path, connecting] : linked) {
        std::fprintf(stderr, "velto-guard: velto ended with %s %s: disconnecting it\n", path.c_str(),
                     connecting ? "connecting" : "connected");
        send_disconnect(calls, path);
    }
    g_timeout_add_seconds(
        static_cast<guint>(exit_guard_bound.count()),
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    if (watch != 0) g_dbus_connection_signal_unsubscribe(bus.get(), watch);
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
    const std::map<std::string, bool> linked = follow(socket);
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

void ExitGuard::tell(const std::string& path, LinkState state) {
    const char mark = state == LinkState::none ? '-' : state == LinkState::connecting ? '*' : '+';
    const std::string message = mark + path + "\n";
    // Messages are a few dozen bytes, far below the socket's buffer.
    (void)send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace velto
