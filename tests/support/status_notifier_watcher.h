#pragma once

// The tray host's side of the StatusNotifierItem protocol, on a connection
// of its own: owns org.kde.StatusNotifierWatcher while it lives and records
// each item that registers, with the connection that registered it. The
// tests run the default main context for it (support/main_loop.h).

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "glib/owned.h"

namespace velto::testing {

class StatusNotifierWatcher {
public:
    // How it answers the first `refusals` registrations (-1: all of them):
    // as a watcher that owns its name but does not serve its object yet, or
    // not at all (the call is left unanswered until the watcher goes).
    enum class Refusal { unknown_object, silence };

    // Owns the watcher name on the bus at `bus_address` once constructed.
    explicit StatusNotifierWatcher(const std::string& bus_address, int refusals = 0,
                                   Refusal refusal = Refusal::unknown_object);
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // Waits for registration number `index`, which must name `service`;
    // returns the unique name of the connection that made it.
    std::optional<std::string> wait_for(const std::string& service, std::size_t index = 0);

    std::vector<std::pair<std::string, std::string>> registrations;  // service, sender (accepted ones)
    std::size_t attempts = 0;  // RegisterStatusNotifierItem calls, refused or not

private:
    glib::Object<GDBusConnection> conn_;
    guint object_ = 0;
    guint owner_ = 0;
    bool owned_ = false;
    int refusals_;
    Refusal refusal_;
    std::vector<glib::Object<GDBusMethodInvocation>> unanswered_;
};

}  // namespace velto::testing
