#include "platform/bluez/bluez_runtime.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "platform/bluez/bluez_error.h"

namespace velto {
namespace {

constexpr const char* bluez_name = "org.bluez";
constexpr const char* device_interface = "org.bluez.Device1";
constexpr const char* transport_interface = "org.bluez.MediaTransport1";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
constexpr const char* object_manager_interface = "org.freedesktop.DBus.ObjectManager";

// GIO's default (25 s) for queries. Connecting a profile pages the remote
// device, which BlueZ itself gives up on well within a minute.
constexpr int query_timeout_ms = -1;
constexpr int connect_timeout_ms = 60'000;
constexpr int disconnect_timeout_ms = 10'000;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

RuntimeError no_such_device(const std::string& id) {
    return {bluez::code_not_found, "No such Bluetooth device: " + id};
}

bool is_not_found(const RuntimeError& error) {
    return error.code == bluez::code_not_found || error.code == bluez::code_invalid_argument;
}

}  // namespace

// The shared connection to the system bus. Made on first use and made again
// when the bus closed it (bus restarted, or our socket broke); calls run
// outside the lock, each on its own reference.
class BusLink {
public:
    ~BusLink() {
        if (connection_) g_object_unref(connection_);
    }

    Result<ConnectionPtr> acquire() {
        {
            std::lock_guard lock(mutex_);
            if (connection_ && !g_dbus_connection_is_closed(connection_)) {
                return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(connection_)));
            }
        }
        // Connecting can block on a stuck bus; other callers need not wait
        // behind it, so it happens outside the lock.
        GError* raw = nullptr;
        GDBusConnection* fresh = nullptr;
        // Read on every attempt, so a bus that moved is found again.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
        if (address) {
            fresh = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
            g_free(address);
        }
        ErrorPtr error(raw);
        if (!fresh) return bluez::error_from_connect(error.get());
        // A lost bus must end calls with an error, never the process.
        g_dbus_connection_set_exit_on_close(fresh, FALSE);

        std::lock_guard lock(mutex_);
        if (connection_ && !g_dbus_connection_is_closed(connection_)) {
            g_object_unref(fresh);  // another caller connected meanwhile; share theirs
        } else {
            if (connection_) g_object_unref(connection_);
            connection_ = fresh;
        }
        return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(connection_)));
    }

    // Drops `used` when a call on it found the connection gone, so the next
    // call connects afresh even before GIO has marked it closed.
    void forget(GDBusConnection* used) {
        std::lock_guard lock(mutex_);
        if (connection_ == used) {
            g_object_unref(connection_);
            connection_ = nullptr;
        }
    }

    // One method call on BlueZ. `parameters` may be floating; it is consumed.
    Result<VariantPtr> call(const std::string& path, const char* interface, const char* method,
                            GVariant* parameters, const char* reply_type, int timeout_ms) {
        VariantPtr params(parameters ? g_variant_ref_sink(parameters) : nullptr);
        auto connection = acquire();
        if (!connection) return connection.error();
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection.value().get(), bluez_name, path.c_str(), interface, method, params.get(),
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
            nullptr, &raw);
        ErrorPtr error(raw);
        if (reply) return VariantPtr(reply);
        const bool lost = g_dbus_connection_is_closed(connection.value().get()) ||
                          g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                          g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
        if (lost) forget(connection.value().get());
        return bluez::error_from_call(error.get());
    }

    Result<VariantPtr> managed_objects() {
        return call("/", object_manager_interface, "GetManagedObjects", nullptr, "(a{oa{sa{sv}}})",
                    query_timeout_ms);
    }

private:
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
};

namespace {

// Ids come from the page: anything that is no valid object path would trip
// GVariant's checks, so it is refused before it reaches the bus.
bool is_object_path(const std::string& id) {
    return !id.empty() && g_variant_is_object_path(id.c_str());
}

std::string string_property(GVariant* properties, const char* name, bool* found) {
    VariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_STRING));
    *found = value != nullptr;
    return value ? g_variant_get_string(value.get(), nullptr) : std::string();
}

bool bool_property(GVariant* properties, const char* name) {
    VariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_BOOLEAN));
    return value && g_variant_get_boolean(value.get());
}

bool has_uuid(GVariant* properties, const char* uuid) {
    VariantPtr value(g_variant_lookup_value(properties, "UUIDs", G_VARIANT_TYPE_STRING_ARRAY));
    if (!value) return false;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    const gchar* entry = nullptr;
    while (g_variant_iter_next(&iter, "&s", &entry)) {
        if (g_ascii_strcasecmp(entry, uuid) == 0) return true;
    }
    return false;
}

DeviceRecord record_for(const std::string& path, GVariant* device_properties) {
    bool found = false;
    std::string alias = string_property(device_properties, "Alias", &found);
    DeviceRecord record{path, found ? Result<std::string>(std::move(alias))
                                    : Result<std::string>(RuntimeError{bluez::code_not_found,
                                                                       "The device has no Alias"})};
    return record;
}

class RecordCollection final : public DeviceCollection {
public:
    explicit RecordCollection(std::vector<DeviceRecord> records) : records_(std::move(records)) {}
    std::optional<DeviceRecord> get_at(std::size_t index) const override {
        if (index >= records_.size()) return std::nullopt;
        return records_[index];
    }

private:
    std::vector<DeviceRecord> records_;
};

// The Device1 properties of one object, by a Properties.GetAll call.
Result<VariantPtr> device_properties(BusLink& bus, const std::string& id) {
    if (!is_object_path(id)) return no_such_device(id);
    auto reply = bus.call(id, properties_interface, "GetAll", g_variant_new("(s)", device_interface),
                          "(a{sv})", query_timeout_ms);
    if (!reply) return reply.error();
    return VariantPtr(g_variant_get_child_value(reply.value().get(), 0));
}

class BluezPlaybackConnection final : public PlaybackConnection {
public:
    BluezPlaybackConnection(std::shared_ptr<BusLink> bus, std::string path)
        : bus_(std::move(bus)), path_(std::move(path)) {}

    // Runs wherever the last reference goes, and must not throw from there.
    ~BluezPlaybackConnection() override {
        if (!started_.load()) return;
        try {
            (void)bus_->call(path_, device_interface, "DisconnectProfile",
                             g_variant_new("(s)", audio_source_uuid), nullptr, disconnect_timeout_ms);
        } catch (...) {
            // Nothing to report to: the connection object is going away.
        }
    }

    Result<void> start() override {
        auto reply = bus_->call(path_, device_interface, "ConnectProfile", g_variant_new("(s)", audio_source_uuid),
                                nullptr, connect_timeout_ms);
        // After a timeout BlueZ may still connect the profile: the release
        // then disconnects it too (a harmless NotConnected if it did not).
        if (reply || reply.error().code == bluez::code_timeout) started_.store(true);
        if (!reply) return reply.error();
        return {};
    }

    Result<PlaybackConnectionState> state() override {
        auto objects = bus_->managed_objects();
        if (!objects) return objects.error();
        VariantPtr all(g_variant_get_child_value(objects.value().get(), 0));
        GVariantIter iter;
        g_variant_iter_init(&iter, all.get());
        const gchar* object_path = nullptr;
        GVariant* interfaces = nullptr;
        while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &object_path, &interfaces)) {
            VariantPtr owned(interfaces);
            VariantPtr transport(g_variant_lookup_value(interfaces, transport_interface, G_VARIANT_TYPE_VARDICT));
            if (!transport) continue;
            VariantPtr device(g_variant_lookup_value(transport.get(), "Device", G_VARIANT_TYPE_OBJECT_PATH));
            if (device && path_ == g_variant_get_string(device.get(), nullptr)) return PlaybackConnectionState::opened;
        }
        return PlaybackConnectionState::closed;
    }

private:
    std::shared_ptr<BusLink> bus_;
    const std::string path_;
    std::atomic<bool> started_{false};
};

}  // namespace

BluezRuntime::BluezRuntime() : bus_(std::make_shared<BusLink>()) {}
BluezRuntime::~BluezRuntime() = default;

Result<std::string> BluezRuntime::bluetooth_device_selector() { return std::string(paired_selector); }

Result<std::string> BluezRuntime::playback_device_selector() { return std::string(playback_selector); }

Result<std::shared_ptr<DeviceCollection>> BluezRuntime::find_all(const std::string& selector) {
    const bool audio_only = selector == playback_selector;
    if (!audio_only && selector != paired_selector) {
        return RuntimeError{bluez::code_invalid_argument, "Unknown device selector: " + selector};
    }
    auto objects = bus_->managed_objects();
    if (!objects) return objects.error();

    std::vector<DeviceRecord> records;
    VariantPtr all(g_variant_get_child_value(objects.value().get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, all.get());
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        VariantPtr owned(interfaces);
        VariantPtr device(g_variant_lookup_value(interfaces, device_interface, G_VARIANT_TYPE_VARDICT));
        if (!device || !bool_property(device.get(), "Paired")) continue;
        if (audio_only && !has_uuid(device.get(), audio_source_uuid)) continue;
        records.push_back(record_for(path, device.get()));
    }
    return std::shared_ptr<DeviceCollection>(std::make_shared<RecordCollection>(std::move(records)));
}

Result<DeviceRecord> BluezRuntime::create_from_id(const std::string& id) {
    auto properties = device_properties(*bus_, id);
    if (!properties) return properties.error();
    return record_for(id, properties.value().get());
}

Result<BluetoothConnectionStatus> BluezRuntime::bluetooth_connection_status(const std::string& id) {
    if (!is_object_path(id)) return no_such_device(id);
    auto reply = bus_->call(id, properties_interface, "Get", g_variant_new("(ss)", device_interface, "Connected"),
                            "(v)", query_timeout_ms);
    if (!reply) return reply.error();
    VariantPtr boxed(g_variant_get_child_value(reply.value().get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
        return RuntimeError{bluez::code_failure, "BlueZ gave Connected as " +
                                                     std::string(g_variant_get_type_string(value.get()))};
    }
    return g_variant_get_boolean(value.get()) ? BluetoothConnectionStatus::connected
                                              : BluetoothConnectionStatus::disconnected;
}

Result<std::shared_ptr<PlaybackConnection>> BluezRuntime::try_create_playback_connection(const std::string& id) {
    auto properties = device_properties(*bus_, id);
    if (!properties) {
        // No such device is "none"; a bus or BlueZ failure stays an error.
        if (is_not_found(properties.error())) return std::shared_ptr<PlaybackConnection>();
        return properties.error();
    }
    return std::shared_ptr<PlaybackConnection>(std::make_shared<BluezPlaybackConnection>(bus_, id));
}

std::shared_ptr<DeviceRuntime> make_bluez_runtime() { return std::make_shared<BluezRuntime>(); }

}  // namespace velto
