// velto-bench-list: times list_bluetooth_devices through velto's command
// router against the BlueZ on the system bus (run it under
// tools/sim-bluetooth), and the two parts of one listing: the enumeration
// (one GetManagedObjects, read into a snapshot) and the connection status
// lookups of the listed devices, answered from that snapshot.
//
//   velto-bench-list [--calls N]   bench list devices=<listed> first_ms=<first call>
//                                  ms=<each later call> find_all_ms=<...>
//                                  lookups_ms=<all lookups of one listing, each time>
//                                  bus_ms=<the bare GetManagedObjects round trip, no reading>
//   velto-bench-list --print       the JSON the command answers, on one line
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "app/application.h"
#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

velto::CommandReply call(velto::Application& app, const char* name) {
    std::promise<velto::CommandReply> answer;
    auto future = answer.get_future();
    app.invoke(name, "{}", [&answer](velto::CommandReply reply) { answer.set_value(std::move(reply)); });
    return future.get();
}

std::string joined(const std::vector<double>& values) {
    std::string text;
    char number[32];
    for (double v : values) {
        std::snprintf(number, sizeof number, "%s%.3f", text.empty() ? "" : ",", v);
        text += number;
    }
    return text;
}

// The mock's own cost: one GetManagedObjects on a plain GDBus connection,
// the answer dropped unread.
std::vector<double> bare_round_trips(int calls) {
    std::vector<double> out;
    velto::glib::Error error;
    velto::glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, velto::glib::out(error)));
    if (!bus) return out;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        velto::glib::Variant reply(g_dbus_connection_call_sync(
            bus.get(), "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, velto::glib::out(error)));
        if (reply) out.push_back(ms_since(start));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 7;
    bool print = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print") == 0) {
            print = true;
        } else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: velto-bench-list [--calls N] [--print]\n");
            return 2;
        }
    }

    auto runtime = velto::make_bluez_runtime();
    velto::Application app(runtime);

    auto start = Clock::now();
    velto::CommandReply first = call(app, "list_bluetooth_devices");
    const double first_ms = ms_since(start);
    if (!first.success) {
        std::fprintf(stderr, "velto-bench-list: list_bluetooth_devices failed: %s\n", first.value_json().c_str());
        return 1;
    }
    if (print) {
        std::printf("%s\n", first.value_json().c_str());
        return 0;
    }

    std::vector<double> whole;
    for (int i = 0; i < calls; ++i) {
        start = Clock::now();
        call(app, "list_bluetooth_devices");
        whole.push_back(ms_since(start));
    }

    // The parts: one enumeration, then one status lookup per listed device.
    std::vector<double> enumerations;
    std::vector<double> lookups;
    const std::string selector = runtime->bluetooth_device_selector().value();
    for (int i = 0; i < calls; ++i) {
        start = Clock::now();
        auto devices = runtime->find_all(selector);
        enumerations.push_back(ms_since(start));
        if (!devices) continue;
        start = Clock::now();
        for (const auto& entry : first.value) {
            (void)devices.value()->bluetooth_connection_status(entry["id"].get<std::string>());
        }
        lookups.push_back(ms_since(start));
    }

    const std::vector<double> bare = bare_round_trips(calls);
    std::printf("bench list devices=%zu first_ms=%.3f ms=%s find_all_ms=%s lookups_ms=%s bus_ms=%s\n",
                first.value.size(), first_ms, joined(whole).c_str(), joined(enumerations).c_str(),
                joined(lookups).c_str(), joined(bare).c_str());
    return 0;
}
