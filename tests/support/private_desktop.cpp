#include "support/private_desktop.h"

#include <gtest/gtest.h>  // before Xlib.h, whose macros (None, Bool) it would trip on

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/main_loop.h"

namespace velto::testing {
namespace {

[[noreturn]] void setup_failed(const char* what) {
    fprintf(stderr, "%s\n", what);
    exit(2);
}

glib::Object<GSubprocess> spawn(const std::vector<const char*>& argv, GSubprocessFlags flags, int pass_fd = -1) {
    const glib::Object<GSubprocessLauncher> l(g_subprocess_launcher_new(flags));
    // Children die with the test binary, even when it crashes.
    g_subprocess_launcher_set_child_setup(l.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
                                          nullptr);
    if (pass_fd >= 0) g_subprocess_launcher_take_fd(l.get(), pass_fd, 3);
    std::vector<const char*> args = argv;
    args.push_back(nullptr);
    glib::Error error;
    glib::Object<GSubprocess> p(g_subprocess_launcher_spawnv(l.get(), args.data(), glib::out(error)));
    if (!p) {
        fprintf(stderr, "cannot start %s: %s\n", argv[0], error->message);
        exit(2);
    }
    return p;
}

// The first line a child writes to the pipe it gets as fd 3 (Xvfb its
// display number once it accepts clients, dbus-daemon its address once it
// listens); empty when none comes within 20 s.
std::string first_line_on_fd3(glib::Object<GSubprocess>& child, const std::vector<const char*>& argv,
                              GSubprocessFlags flags) {
    int fds[2];
    if (pipe(fds) != 0) setup_failed("no pipe for a child of the test desktop");
    child = spawn(argv, flags, fds[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    close(fds[0]);
    return line;
}

constexpr auto quiet = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);

// A session bus that starts no service on demand: only what the tests put
// on it is there.
std::string start_bus(glib::Object<GSubprocess>& bus, std::string& config_path) {
    gchar* path = nullptr;
    glib::Error error;
    const int fd = g_file_open_tmp("velto-test-bus-XXXXXX.conf", &path, glib::out(error));
    if (fd < 0) setup_failed("no file for the test bus's configuration");
    config_path = path;
    g_free(path);
    static constexpr std::string_view config =
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:tmpdir=/tmp</listen>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    const bool written = write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    close(fd);
    if (!written) setup_failed("cannot write the test bus's configuration");
    const std::string config_arg = "--config-file=" + config_path;
    // Quiet: as root in a container it reports the file limit it may not raise.
    std::string address = first_line_on_fd3(
        bus, {"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3", config_arg.c_str()}, quiet);
    if (address.empty()) setup_failed("dbus-daemon did not start");
    return address;
}

// openbox is ready once it has set _NET_SUPPORTING_WM_CHECK on the root window.
void wait_for_window_manager(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) setup_failed("cannot open the test display");
    Window root = DefaultRootWindow(d);
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XSelectInput(d, root, PropertyChangeMask);
    auto present = [&] {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, root, check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
        if (data) XFree(data);
        return n == 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!present()) {
        if (std::chrono::steady_clock::now() > deadline) setup_failed("openbox did not start");
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 1000);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
        }
    }
    XCloseDisplay(d);
}

// Whether `process` ended within `limit`, waited for on a context of its
// own: nothing of the tests' main loop runs meanwhile. A wait that outlives
// the limit answers to that context, which nothing runs again.
bool ended_within(const glib::Object<GSubprocess>& process, std::chrono::seconds limit) {
    const glib::MainContext context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    bool ended = false;
    g_subprocess_wait_async(
        process.get(), nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        &ended);
    const bool in_time = pump_until([&] { return ended; }, limit, context.get());
    g_main_context_pop_thread_default(context.get());
    return in_time;
}

// A child that outlives its SIGTERM by 10 s is killed and named: stuck, it
// would hold the test's output open and the run with it.
void stop(const glib::Object<GSubprocess>& process, const char* name) {
    g_subprocess_send_signal(process.get(), SIGTERM);
    if (ended_within(process, std::chrono::seconds(10))) return;
    fprintf(stderr, "%s was still running 10 s after SIGTERM: killing it\n", name);
    g_subprocess_force_exit(process.get());
    g_subprocess_wait(process.get(), nullptr, nullptr);
}

}  // namespace

PrivateDesktop::PrivateDesktop() {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bus on the private one
    bus_address_ = start_bus(bus_, bus_config_);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), TRUE);

    // Quiet: Xvfb reports every display number it finds taken on its way.
    const std::string number =
        first_line_on_fd3(xvfb_, {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, quiet);
    if (number.empty()) setup_failed("Xvfb did not start");
    const std::string display = ":" + number;
    g_setenv("DISPLAY", display.c_str(), TRUE);
    openbox_ = spawn({"openbox", "--sm-disable"}, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    wait_for_window_manager(display);
}

// No main loop runs here: the session connection (which ends the process
// when its bus goes) never hears of the bus's end.
PrivateDesktop::~PrivateDesktop() {
    stop(bus_, "dbus-daemon");
    g_unlink(bus_config_.c_str());
    stop(openbox_, "openbox");
    stop(xvfb_, "Xvfb");
}

glib::Object<GDBusConnection> connect_to_bus(const std::string& address) {
    glib::Error error;
    glib::Object<GDBusConnection> c(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, glib::out(error)));
    if (!c) ADD_FAILURE() << "cannot connect to the test bus: " << error->message;
    return c;
}

}  // namespace velto::testing
