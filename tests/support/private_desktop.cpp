#include "support/private_desktop.h"

#include <gtest/gtest.h>  // before Xlib.h, whose macros (None, Bool) it would trip on

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// Xvfb writes its display number to fd 3 once it accepts clients.
std::string start_xvfb(glib::Object<GSubprocess>& xvfb) {
    int fds[2];
    if (pipe(fds) != 0) setup_failed("no pipe for Xvfb");
    // Quiet: it reports every display number it finds taken on its way.
    xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                 static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                 fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) setup_failed("Xvfb did not start");
    return ":" + number;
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

void stop(const glib::Object<GSubprocess>& process) {
    g_subprocess_send_signal(process.get(), SIGTERM);
    g_subprocess_wait(process.get(), nullptr, nullptr);
}

}  // namespace

PrivateDesktop::PrivateDesktop() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bus on the private one
    g_test_dbus_up(bus_.get());            // also clears DISPLAY
    bus_address_ = g_test_dbus_get_bus_address(bus_.get());

    const std::string display = start_xvfb(xvfb_);
    g_setenv("DISPLAY", display.c_str(), TRUE);
    openbox_ = spawn({"openbox", "--sm-disable"}, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    wait_for_window_manager(display);
}

PrivateDesktop::~PrivateDesktop() {
    g_test_dbus_down(bus_.get());
    stop(openbox_);
    stop(xvfb_);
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
