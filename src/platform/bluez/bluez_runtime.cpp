// BlueZ's rules over the call engine (bus_link.h): which objects are
// devices and which a selector lists, how a profile is connected and
// released (one per device, ProfileLinks), and what ends a connection. Apart
// from the engine, whose threads and late answers are the same whatever is
// called.

#include "platform/bluez/bluez_runtime.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "glib/owned.h"
#include "platform/bluez/bluez_error.h"
#include "platform/bluez/bus_link.h"
#include "platform/bluez/exit_guard.h"
#include "platform/bluez/managed_objects.h"
#include "platform/bluez/profile_links.h"
#include "platform/connection_end.h"

namespace velto {
namespace {

constexpr const char* bluez_name = "org.bluez";
constexpr const char* device_interface = "org.bluez.Device1";
constexpr const char* adapter_interface = "org.bluez.Adapter1";
constexpr const char* transport_interface = "org.bluez.MediaTransport1";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
constexpr const char* object_manager_interface = "org.freedesktop.DBus.ObjectManager";

using bluez::Clock;

RuntimeError no_such_device(const std::string& id) {
    return {bluez::code_not_found, "No such Bluetooth device: " + id};
}

bool is_not_found(const RuntimeError& error) {
    return error.code == bluez::code_not_found || error.code == bluez::code_invalid_argument;
}

// An answered ConnectProfile, as ProfileLinks counts it.
ConnectAnswer connect_answer(const PendingCall& call) {
    if (call.reply) return {};
    return {bluez::error_from_call(call.error.get()), call.error_name};
}

// Ids come from the page: anything that is no valid object path would trip
// GVariant's checks, so it is refused before it reaches the bus.
bool is_object_path(const std::string& id) {
    return !id.empty() && g_variant_is_object_path(id.c_str());
}

using Snapshot = bluez::ManagedObjects;

// One GetManagedObjects, read into a snapshot.
Result<std::shared_ptr<const Snapshot>> read_snapshot(BusLink& bus, std::chrono::milliseconds limit,
                                                      bluez::Reading what) {
    auto reply = bus.call("/", object_manager_interface, "GetManagedObjects", nullptr, "(a{oa{sa{sv}}})",
                          limit);
    if (!reply) return reply.error();
    return std::make_shared<const Snapshot>(bluez::read_managed_objects(reply.value().get(), what));
}

DeviceRecord record_for(const std::string& path, const std::optional<std::string>& alias) {
    if (alias) return DeviceRecord{path, *alias};
    return DeviceRecord{path, RuntimeError{bluez::code_not_found, "The device has no Alias"}};
}

// The devices a selector names, and the lookups the listing needs, all from
// the snapshot the enumeration fetched.
class SnapshotCollection final : public DeviceCollection {
public:
    SnapshotCollection(std::shared_ptr<const Snapshot> snapshot, std::vector<std::size_t> listed)
        : snapshot_(std::move(snapshot)), listed_(std::move(listed)) {}

    std::optional<DeviceRecord> get_at(std::size_t index) const override {
        if (index >= listed_.size()) return std::nullopt;
        const bluez::DeviceObject& device = snapshot_->devices[listed_[index]];
        return record_for(device.path, device.alias);
    }

    Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id) const override {
        const auto found = snapshot_->device_index.find(id);
        if (found == snapshot_->device_index.end()) return no_such_device(id);
        return snapshot_->devices[found->second].connected ? BluetoothConnectionStatus::connected
                                                           : BluetoothConnectionStatus::disconnected;
    }

private:
    std::shared_ptr<const Snapshot> snapshot_;
    std::vector<std::size_t> listed_;
};

// The Device1 properties of one object, by a Properties.GetAll call.
Result<glib::Variant> device_properties(BusLink& bus, const std::string& id, std::chrono::milliseconds limit) {
    if (!is_object_path(id)) return no_such_device(id);
    auto reply = bus.call(id, properties_interface, "GetAll", g_variant_new("(s)", device_interface), "(a{sv})",
                          limit);
    if (!reply) return reply.error();
    return glib::Variant(g_variant_get_child_value(reply.value().get(), 0));
}

// What ends a connection without velto asking, as BlueZ tells it: the
// device's Connected going false or the device going, its media transport
// going, the adapter powered off or going, BlueZ leaving the bus. Watched
// from before the connect is sent; an end counts once BlueZ has answered the
// connect (signals and answers arrive in order on the call thread), so the
// end of an earlier connection of the device is never taken for this one's.
class EndWatch : public std::enable_shared_from_this<EndWatch> {
public:
    explicit EndWatch(std::string device)
        : device_(std::move(device)), adapter_(device_.substr(0, device_.rfind('/'))) {}

    // On the call thread, before the connect is sent on `bus`.
    void subscribe(GDBusConnection* bus) {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        bus_ = glib::ref(bus);
        auto on = [&](const char* sender, const char* interface, const char* member, const char* path,
                      const char* arg0) {
            ids_.push_back(g_dbus_connection_signal_subscribe(
                bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, &EndWatch::signal,
                new std::shared_ptr<EndWatch>(shared_from_this()),
                [](gpointer data) { delete static_cast<std::shared_ptr<EndWatch>*>(data); }));
        };
        on(bluez_name, properties_interface, "PropertiesChanged", device_.c_str(), device_interface);
        on(bluez_name, properties_interface, "PropertiesChanged", adapter_.c_str(), adapter_interface);
        on(bluez_name, object_manager_interface, "InterfacesRemoved", "/", nullptr);
        on("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", bluez_name);
    }

    // On the call thread: BlueZ answered the connect.
    void answered() {
        std::lock_guard lock(mutex_);
        answered_ = true;
    }

    void on_end(std::function<void()> ended) { end_.on_end(std::move(ended)); }

    // Any thread; no callback runs once this has returned, but for one
    // already under way on the call thread.
    void cancel() {
        std::vector<guint> ids;
        glib::Object<GDBusConnection> bus;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            ids.swap(ids_);
            bus = std::move(bus_);
        }
        end_.forget();
        for (guint id : ids) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    }

private:
    static void signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
                       GVariant* parameters, gpointer data) {
        EndWatch& watch = **static_cast<std::shared_ptr<EndWatch>*>(data);
        if (watch.ends(path, member, parameters)) watch.end();
    }

    bool ends(const std::string& path, const std::string& member, GVariant* parameters) const {
        if (member == "PropertiesChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
            glib::Variant changed(g_variant_get_child_value(parameters, 1));
            const char* property = path == device_ ? "Connected" : "Powered";
            glib::Variant value(g_variant_lookup_value(changed.get(), property, G_VARIANT_TYPE_BOOLEAN));
            return value && !g_variant_get_boolean(value.get());
        }
        if (member == "InterfacesRemoved" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
            const char* removed = nullptr;
            g_variant_get_child(parameters, 0, "&o", &removed);
            glib::Variant interfaces(g_variant_get_child_value(parameters, 1));
            const std::string object = removed;
            const char* gone = object == device_                    ? device_interface
                               : object == adapter_                 ? adapter_interface
                               : object.starts_with(device_ + "/") ? transport_interface
                                                                    : nullptr;
            if (gone == nullptr) return false;
            const gchar** names = g_variant_get_strv(interfaces.get(), nullptr);
            bool listed = false;
            for (const gchar** name = names; *name != nullptr; ++name) listed = listed || std::string(*name) == gone;
            g_free(names);
            return listed;
        }
        if (member == "NameOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
            const char* new_owner = nullptr;
            g_variant_get_child(parameters, 2, "&s", &new_owner);
            return new_owner[0] == '\0';
        }
        return false;
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            if (!answered_ || cancelled_) return;
        }
        if (auto ended = end_.take(); ended && *ended) (*ended)();
    }

    const std::string device_;
    const std::string adapter_;
    std::mutex mutex_;
    glib::Object<GDBusConnection> bus_;
    std::vector<guint> ids_;
    bool answered_ = false;
    bool cancelled_ = false;
    ConnectionEnd end_;
};

// Sends DisconnectProfile; the device counts as disconnecting until BlueZ
// answers, also when nobody waits for the answer. A disconnect owed by then
// follows on the same bus, unless this one took the profile down.
std::shared_ptr<PendingCall> send_disconnect(const std::shared_ptr<BusLink>& bus,
                                             glib::Object<GDBusConnection> connection,
                                             const std::shared_ptr<ProfileLinks>& links, const std::string& path) {
    std::shared_ptr<GDBusConnection> same_bus(G_DBUS_CONNECTION(g_object_ref(connection.get())), g_object_unref);
    return bus->send(std::move(connection), path, device_interface, "DisconnectProfile",
                     g_variant_new("(s)", audio_source_uuid), nullptr,
                     [bus, same_bus, links, path](PendingCall& call) {
                         if (links->end_disconnect(path, call.reply != nullptr)) {
                             send_disconnect(bus, glib::ref(same_bus.get()), links, path);
                         }
                     });
}

// No bus to disconnect on: the disconnect ends unsent, and so does one it
// would have been owed.
void end_unsent_disconnect(ProfileLinks& links, const std::string& path) {
    while (links.end_disconnect(path, false)) {
    }
}

// Disconnects; with a `limit`, waits for BlueZ's answer that long at most.
void disconnect(const std::shared_ptr<BusLink>& bus, const std::shared_ptr<ProfileLinks>& links,
                const std::string& path, std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
    auto connection = bus->acquire();
    if (!connection) return end_unsent_disconnect(*links, path);
    auto pending = send_disconnect(bus, std::move(connection).value(), links, path);
    if (limit) (void)BusLink::wait(*pending, deadline);
}

class BluezPlaybackConnection final : public PlaybackConnection {
public:
    BluezPlaybackConnection(std::shared_ptr<BusLink> bus, std::shared_ptr<ProfileLinks> links, std::string path,
                            BluezLimits limits)
        : bus_(std::move(bus)), links_(std::move(links)), path_(std::move(path)), limits_(limits) {}

    // Runs wherever the last reference goes, and must not throw from there.
    ~BluezPlaybackConnection() override {
        watch_->cancel();
        if (!started_.load()) return;
        try {
            if (!links_->release(path_)) return;
            // An end BlueZ reported lets the session go of the connection
            // on the call thread, where waiting for the answer cannot work.
            const bool can_wait = !bus_->on_call_thread();
            disconnect(bus_, links_, path_, can_wait ? std::optional(limits_.disconnect) : std::nullopt);
        } catch (...) {
            // Nothing to report to: the connection object is going away.
        }
    }

    Result<void> start() override {
        if (started_.load()) return {};
        const auto deadline = Clock::now() + limits_.connect;
        auto mark = links_->begin_connect(path_, deadline);
        if (!mark) return mark.error();

        auto connection = bus_->acquire();
        if (!connection) {
            if (links_->end_connect(path_, mark.value(), {connection.error(), {}}, deadline).disconnect) {
                disconnect(bus_, links_, path_, limits_.disconnect);
            }
            return connection.error();
        }
        GDBusConnection* used = connection.value().get();
        std::shared_ptr<GDBusConnection> same_bus(G_DBUS_CONNECTION(g_object_ref(used)), g_object_unref);
        bus_->post([watch = watch_, same_bus] { watch->subscribe(same_bus.get()); });
        auto pending = bus_->send(glib::ref(used), path_, device_interface, "ConnectProfile",
                                  g_variant_new("(s)", audio_source_uuid), nullptr,
                                  [watch = watch_, links = links_, path = path_](PendingCall& call) {
                                      links->connect_answer_arrived(path, connect_answer(call));
                                      watch->answered();
                                  });
        // Past the limit, or once the listen is superseded, nobody waits for
        // the answer any more; a profile it connects then is nobody's.
        auto late = [bus = bus_, links = links_, path = path_, same_bus](PendingCall& call) {
            if (links->end_late_connect(path, connect_answer(call))) {
                send_disconnect(bus, glib::ref(same_bus.get()), links, path);
            }
        };
        bool gave_up = false;
        auto reply = BusLink::wait(*pending, deadline, late, &gave_up);
        if (gave_up) return reply.error();  // the late handler ends the connect

        // The profile is one per device: another object's connect under way,
        // or a profile already up, makes this object started as well.
        auto ended = links_->end_connect(path_, mark.value(), connect_answer(*pending), deadline);
        if (!ended.error) started_.store(true);
        if (ended.disconnect) disconnect(bus_, links_, path_, limits_.disconnect);
        if (ended.error) return *ended.error;
        return {};
    }

    void on_end(std::function<void()> ended) override { watch_->on_end(std::move(ended)); }

private:
    std::shared_ptr<BusLink> bus_;
    std::shared_ptr<ProfileLinks> links_;
    const std::string path_;
    const BluezLimits limits_;
    std::atomic<bool> started_{false};
    const std::shared_ptr<EndWatch> watch_ = std::make_shared<EndWatch>(path_);
};

}  // namespace

BluezRuntime::BluezRuntime(BluezLimits limits, std::shared_ptr<ExitGuard> guard, ThreadLauncher launch)
    : limits_(limits),
      bus_(std::make_shared<BusLink>(bluez_name, std::move(launch))),
      guard_(std::move(guard)),
      links_(std::make_shared<ProfileLinks>(
          guard_ ? ProfileLinks::Watcher([guard = guard_.get()](const std::string& path, LinkState state) {
              guard->tell(path, state);
          })
                 : ProfileLinks::Watcher())) {}
BluezRuntime::~BluezRuntime() = default;

void BluezRuntime::prepare() { bus_->prepare(); }

void BluezRuntime::end_connects() {
    for (const auto& path : links_->close()) disconnect(bus_, links_, path, std::nullopt);
}

bool BluezRuntime::settle(std::chrono::milliseconds bound) { return links_->wait_empty(Clock::now() + bound); }

bool BluezRuntime::wait_quiet(std::chrono::milliseconds bound) { return links_->wait_quiet(Clock::now() + bound); }

std::size_t BluezRuntime::profile_links() const { return links_->size(); }

std::size_t BluezRuntime::connects_held_back() const { return links_->connects_held_back(); }

Result<std::string> BluezRuntime::bluetooth_device_selector() { return std::string(paired_selector); }

Result<std::string> BluezRuntime::playback_device_selector() { return std::string(playback_selector); }

Result<std::shared_ptr<DeviceCollection>> BluezRuntime::find_all(const std::string& selector) {
    const bool audio_only = selector == playback_selector;
    if (!audio_only && selector != paired_selector) {
        return RuntimeError{bluez::code_invalid_argument, "Unknown device selector: " + selector};
    }
    auto snapshot = read_snapshot(*bus_, limits_.query, {.audio_sources = audio_only});
    if (!snapshot) return snapshot.error();

    std::vector<std::size_t> listed;
    const auto& devices = snapshot.value()->devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].paired && (!audio_only || devices[i].audio_source)) listed.push_back(i);
    }
    return std::shared_ptr<DeviceCollection>(
        std::make_shared<SnapshotCollection>(std::move(snapshot.value()), std::move(listed)));
}

Result<DeviceRecord> BluezRuntime::create_from_id(const std::string& id) {
    auto properties = device_properties(*bus_, id, limits_.query);
    if (!properties) return properties.error();
    glib::Variant alias(g_variant_lookup_value(properties.value().get(), "Alias", G_VARIANT_TYPE_STRING));
    return record_for(id, alias ? std::optional<std::string>(g_variant_get_string(alias.get(), nullptr))
                                : std::nullopt);
}

Result<std::shared_ptr<PlaybackConnection>> BluezRuntime::try_create_playback_connection(const std::string& id) {
    auto properties = device_properties(*bus_, id, limits_.query);
    if (!properties) {
        // No such device is "none"; a bus or BlueZ failure stays an error.
        if (is_not_found(properties.error())) return std::shared_ptr<PlaybackConnection>();
        return properties.error();
    }
    return std::shared_ptr<PlaybackConnection>(std::make_shared<BluezPlaybackConnection>(bus_, links_, id, limits_));
}

std::shared_ptr<DeviceRuntime> make_bluez_runtime(BluezLimits limits, std::shared_ptr<ExitGuard> guard,
                                                  ThreadLauncher launch) {
    return std::make_shared<BluezRuntime>(limits, std::move(guard), std::move(launch));
}

}  // namespace velto
