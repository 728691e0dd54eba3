#pragma once

// A desktop of the test process's own: a private session bus (dbus-daemon),
// an Xvfb display and openbox managing its windows, up before the first test
// and down after the last, so such tests run anywhere and in parallel.
// The children die with the test binary, even when it crashes.

#include <string>

#include <gio/gio.h>

#include "glib/owned.h"

namespace velto::testing {

class PrivateDesktop {
public:
    // Sets DBUS_SESSION_BUS_ADDRESS and DISPLAY for the process, before
    // anything (GTK) reads them; ends the process with status 2 when a part
    // does not start.
    PrivateDesktop();
    // Each child gets SIGTERM, and SIGKILL if it is still there 10 s later.
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    const std::string& bus_address() const { return bus_address_; }

private:
    glib::Object<GSubprocess> bus_;
    std::string bus_config_;
    std::string bus_address_;
    glib::Object<GSubprocess> xvfb_;
    glib::Object<GSubprocess> openbox_;
};

// A new connection to the bus at `address` (a test's client or a service of
// its own); null, with a test failure, when it cannot connect.
glib::Object<GDBusConnection> connect_to_bus(const std::string& address);

}  // namespace velto::testing
