// velto-bench-list: times list_bluetooth_devices through velto's command
// router against the BlueZ on the system bus (run it under
// tools/sim-bluetooth), and the parts of one listing: the enumeration (one
// GetManagedObjects, read into a snapshot) and the connection status lookups
// of the listed devices, answered from that snapshot; and, apart, what is
// velto's own: its walk of a GetManagedObjects answer into the snapshot, and
// the catalogue (kinds, lookups, JSON) over an enumeration already made.
//
//   velto-bench-list [--calls N]   bench list devices=<listed> objects=<Device1 objects>
//                                  first_ms=<first call> ms=<each later call>
//                                  find_all_ms=<...> lookups_ms=<all lookups of one listing, each time>
//                                  bus_ms=<the bare GetManagedObjects round trip, no reading>
//                                  walk_ms=<velto's walk of one answer> walk_cpu_ms=<its thread CPU time>
//                                  release_ms=<freeing the answer> release_snapshot_ms=<freeing the snapshot>
//                                  catalogue_ms=<the command over a made enumeration>
//   velto-bench-list --print       the JSON the command answers, on one line
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "app/application.h"
#include "app/command_names.h"
#include "catalogue/device_catalogue.h"
#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"
#include "platform/bluez/managed_objects.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

velto::CommandReply call(velto::Application& app, std::string_view name) {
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

struct BusParts {
    std::vector<double> round_trips;  // the mock's own cost and GDBus's reading of the message
    std::vector<double> walks;        // velto's: the answer into its snapshot
    std::vector<double> walk_cpu;
    std::vector<double> releases;     // freeing the answer: GLib's tree of it
    std::vector<double> snapshot_releases;
    std::size_t objects = 0;
};

// One GetManagedObjects on a plain GDBus connection, then velto's walk of
// the answer, timed apart.
BusParts bus_parts(int calls) {
    BusParts out;
    velto::glib::Error error;
    velto::glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, velto::glib::out(error)));
    if (!bus) return out;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        auto reply = std::make_unique<velto::glib::Variant>(g_dbus_connection_call_sync(
            bus.get(), "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
            G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, velto::glib::out(error)));
        if (!*reply) continue;
        out.round_trips.push_back(ms_since(start));
        start = Clock::now();
        const double cpu = thread_cpu_ms();
        // As a listing of paired devices reads it (BluezRuntime::find_all).
        auto objects = std::make_unique<velto::bluez::ManagedObjects>(
            velto::bluez::read_managed_objects(reply->get(), {.audio_sources = false}));
        out.walk_cpu.push_back(thread_cpu_ms() - cpu);
        out.walks.push_back(ms_since(start));
        out.objects = objects->devices.size();
        start = Clock::now();
        reply.reset();
        out.releases.push_back(ms_since(start));
        start = Clock::now();
        objects.reset();
        out.snapshot_releases.push_back(ms_since(start));
    }
    return out;
}

// The runtime with one enumeration made beforehand, so that the command's
// own work can be timed without the bus.
class MadeEnumeration final : public velto::DeviceRuntime {
public:
    MadeEnumeration(velto::DeviceRuntime& real, std::shared_ptr<velto::DeviceCollection> made)
        : real_(real), made_(std::move(made)) {}
    velto::Result<std::string> bluetooth_device_selector() override { return real_.bluetooth_device_selector(); }
    velto::Result<std::string> playback_device_selector() override { return real_.playback_device_selector(); }
    velto::Result<std::shared_ptr<velto::DeviceCollection>> find_all(const std::string&) override { return made_; }
    velto::Result<velto::DeviceRecord> create_from_id(const std::string& id) override {
        return real_.create_from_id(id);
    }
    velto::Result<std::shared_ptr<velto::PlaybackConnection>> try_create_playback_connection(
        const std::string& id) override {
        return real_.try_create_playback_connection(id);
    }

private:
    velto::DeviceRuntime& real_;
    std::shared_ptr<velto::DeviceCollection> made_;
};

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
    velto::CommandReply first = call(app, velto::commands::list_bluetooth_devices);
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
        call(app, velto::commands::list_bluetooth_devices);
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

    std::vector<double> catalogue;
    if (auto made = runtime->find_all(selector)) {
        MadeEnumeration cached(*runtime, made.value());
        for (int i = 0; i < calls; ++i) {
            start = Clock::now();
            (void)velto::list_bluetooth_devices(cached).value_json();
            catalogue.push_back(ms_since(start));
        }
    }

    const BusParts parts = bus_parts(calls);
    std::printf("bench list devices=%zu objects=%zu first_ms=%.3f ms=%s find_all_ms=%s lookups_ms=%s bus_ms=%s "
                "walk_ms=%s walk_cpu_ms=%s release_ms=%s release_snapshot_ms=%s catalogue_ms=%s\n",
                first.value.size(), parts.objects, first_ms, joined(whole).c_str(), joined(enumerations).c_str(),
                joined(lookups).c_str(), joined(parts.round_trips).c_str(), joined(parts.walks).c_str(),
                joined(parts.walk_cpu).c_str(), joined(parts.releases).c_str(),
                joined(parts.snapshot_releases).c_str(), joined(catalogue).c_str());
    return 0;
}
