#include "platform/bluez/bluez_runtime.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "glib/owned.h"
#include "platform/bluez/bluez_error.h"
#include "platform/bluez/bounded_wait.h"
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
using bluez::wait_bounded;

RuntimeError no_such_device(const std::string& id) {
    return {bluez::code_not_found, "No such Bluetooth device: " + id};
}

bool is_not_found(const RuntimeError& error) {
    return error.code == bluez::code_not_found || error.code == bluez::code_invalid_argument;
}

// The D-Bus name of a remote error ("org.bluez.Error.InProgress"), or empty.
std::string remote_error_name(const GError* error) {
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) return {};
    glib::Chars name(g_dbus_error_get_remote_error(error));
    return name ? name.get() : "";
}

}  // namespace

// One method call on BlueZ, from the moment it is sent until BlueZ answers,
// however long after its caller stopped waiting.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    glib::Variant reply;
    glib::Error error;
    std::string error_name;  // the D-Bus name of a remote error
    // Run on the call thread with the answer, before waiters see it.
    std::function<void(PendingCall&)> on_answer;
    // Set by a caller that stopped waiting; run with the answer instead of
    // handing it to anyone.
    std::function<void(PendingCall&)> late;
    bool abandoned = false;

    Result<glib::Variant> result() {
        if (reply) return glib::Variant(g_variant_ref(reply.get()));
        return bluez::error_from_call(error.get());
    }

    // An answered ConnectProfile, as ProfileLinks counts it.
    ConnectAnswer connect_answer() const {
        if (reply) return {};
        return {bluez::error_from_call(error.get()), error_name};
    }
};

// The shared connection to the system bus, and the thread on which every
// call's answer arrives. Both are made on first use (no thread exists before
// the first call: see TaskPool on why), and the connection is made again
// when the bus closed it (bus restarted, or our socket broke).
class BusLink {
public:
    BusLink() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

    ~BusLink() {
        if (started_.load()) post([loop = loop_] { g_main_loop_quit(loop); });
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;

    // The connection and the call thread, ahead of the first call.
    void prepare() {
        std::call_once(start_, [this] { start_thread(); });
        (void)acquire();
    }

    Result<glib::Object<GDBusConnection>> acquire() {
        {
            std::lock_guard lock(mutex_);
            if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return glib::ref(connection_.get());
        }
        // Connecting can block on a stuck bus; other callers need not wait
        // behind it, so it happens outside the lock.
        glib::Error error;
        glib::Object<GDBusConnection> fresh;
        // Read on every attempt, so a bus that moved is found again.
        glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, glib::out(error)));
        if (address) {
            fresh.reset(g_dbus_connection_new_for_address_sync(
                address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, glib::out(error)));
        }
        if (!fresh) return bluez::error_from_connect(error.get());
        // A lost bus must end calls with an error, never the process.
        g_dbus_connection_set_exit_on_close(fresh.get(), FALSE);

        std::lock_guard lock(mutex_);
        // Another caller may have connected meanwhile: share theirs.
        if (!connection_ || g_dbus_connection_is_closed(connection_.get())) connection_ = std::move(fresh);
        return glib::ref(connection_.get());
    }

    // Drops `used` when a call on it found the connection gone, so the next
    // call connects afresh even before GIO has marked it closed.
    void forget(GDBusConnection* used) {
        glib::Object<GDBusConnection> dropped;
        std::lock_guard lock(mutex_);
        if (connection_.get() == used) dropped = std::move(connection_);
    }

    // Sends one method call on `bus` without waiting. `parameters` may be
    // floating; it is consumed. BlueZ's answer, whenever it comes, goes to
    // the call's on_answer and then to its waiter or its late handler.
    std::shared_ptr<PendingCall> send(glib::Object<GDBusConnection> bus, const std::string& path,
                                      const char* interface, const char* method, GVariant* parameters,
                                      const char* reply_type, std::function<void(PendingCall&)> on_answer = {}) {
        auto pending = std::make_shared<PendingCall>();
        pending->on_answer = std::move(on_answer);
        struct Job {
            std::shared_ptr<PendingCall> pending;
            glib::Object<GDBusConnection> bus;
            std::string path;
            const char* interface;
            const char* method;
            glib::Variant parameters;
            const GVariantType* reply_type;
        };
        auto* job = new Job{pending, std::move(bus), path, interface, method, glib::sink(parameters),
                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr};
        post([job] {
            GDBusConnection* connection = job->bus.get();
            // No GIO timeout: the callers keep their own limits, and an
            // answer after them still arrives here.
            g_dbus_connection_call(
                connection, bluez_name, job->path.c_str(), job->interface, job->method, job->parameters.get(),
                job->reply_type, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Job> job(static_cast<Job*>(data));
                    PendingCall& call = *job->pending;
                    glib::Error error;
                    glib::Variant reply(
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
                    if (!reply) call.error_name = remote_error_name(error.get());
                    call.reply = std::move(reply);
                    call.error = std::move(error);
                    if (call.on_answer) call.on_answer(call);
                    std::function<void(PendingCall&)> late;
                    {
                        std::lock_guard lock(call.mutex);
                        call.answered = true;
                        if (call.abandoned) late = std::move(call.late);
                    }
                    call.changed.notify_all();
                    if (late) late(call);
                },
                job);
        });
        return pending;
    }

    // Waits for `call`'s answer until `deadline`, or until the calling
    // thread's work gives it up; `late` then takes the answer when it comes.
    // `gave_up` tells the two apart: an error BlueZ answered, or none yet.
    static Result<glib::Variant> wait(PendingCall& call, Clock::time_point deadline,
                                      std::function<void(PendingCall&)> late = {}, bool* gave_up = nullptr) {
        std::unique_lock lock(call.mutex);
        if (auto ended = wait_bounded(lock, call.changed, deadline, [&] { return call.answered; })) {
            call.abandoned = true;
            call.late = std::move(late);
            if (gave_up) *gave_up = true;
            return *ended;
        }
        lock.unlock();
        return call.result();
    }

    // One method call on BlueZ, waited for at most `limit`. `error_name`
    // receives the D-Bus name of a remote error.
    Result<glib::Variant> call(const std::string& path, const char* interface, const char* method,
                               GVariant* parameters, const char* reply_type, std::chrono::milliseconds limit,
                               std::string* error_name = nullptr) {
        const auto deadline = Clock::now() + limit;
        glib::Variant params = glib::sink(parameters);
        auto connection = acquire();
        if (!connection) return connection.error();
        GDBusConnection* bus = connection.value().get();
        auto pending = send(std::move(connection).value(), path, interface, method, params.release(), reply_type);
        auto reply = wait(*pending, deadline);
        if (reply) return reply;
        std::lock_guard lock(pending->mutex);
        if (pending->answered) {
            const GError* error = pending->error.get();
            const bool lost = g_dbus_connection_is_closed(bus) ||
                              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
            if (lost) forget(bus);
            if (error_name) *error_name = pending->error_name;
        }
        return reply;
    }

    // Runs `work` on the call thread, after what was posted before it.
    void post(std::function<void()> work) {
        std::call_once(start_, [this] { start_thread(); });
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // True on the call thread, which must never wait for an answer.
    bool on_call_thread() const { return g_main_context_is_owner(context_) != FALSE; }

private:
    void start_thread() {
        // Detached: the last reference to the link may go on that thread
        // itself, inside an answer's handler.
        std::thread([context = g_main_context_ref(context_), loop = g_main_loop_ref(loop_)] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
            g_main_loop_unref(loop);
            g_main_context_unref(context);
        }).detach();
        started_.store(true);
    }

    std::mutex mutex_;
    glib::Object<GDBusConnection> connection_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::once_flag start_;
    std::atomic<bool> started_{false};
};

namespace {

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
// answers, also when nobody waits for the answer.
std::shared_ptr<PendingCall> send_disconnect(BusLink& bus, glib::Object<GDBusConnection> connection,
                                             const std::shared_ptr<ProfileLinks>& links, const std::string& path) {
    return bus.send(std::move(connection), path, device_interface, "DisconnectProfile",
                    g_variant_new("(s)", audio_source_uuid), nullptr,
                    [links, path](PendingCall&) { links->end_disconnect(path); });
}

// Disconnects; with a `limit`, waits for BlueZ's answer that long at most.
void disconnect(const std::shared_ptr<BusLink>& bus, const std::shared_ptr<ProfileLinks>& links,
                const std::string& path, std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
    auto connection = bus->acquire();
    if (!connection) {
        links->end_disconnect(path);
        return;
    }
    auto pending = send_disconnect(*bus, std::move(connection).value(), links, path);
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
            if (bus_->on_call_thread()) {
                if (auto connection = bus_->acquire()) {
                    send_disconnect(*bus_, std::move(connection).value(), links_, path_);
                } else {
                    links_->end_disconnect(path_);
                }
                return;
            }
            disconnect(bus_, links_, path_, limits_.disconnect);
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
                                  [watch = watch_](PendingCall&) { watch->answered(); });
        // Past the limit, or once the listen is superseded, nobody waits for
        // the answer any more; a profile it connects then is nobody's.
        auto late = [bus = bus_, links = links_, path = path_, same_bus](PendingCall& call) {
            if (links->end_late_connect(path, call.connect_answer())) {
                send_disconnect(*bus, glib::ref(same_bus.get()), links, path);
            }
        };
        bool gave_up = false;
        auto reply = BusLink::wait(*pending, deadline, late, &gave_up);
        if (gave_up) return reply.error();  // the late handler ends the connect

        // The profile is one per device: another object's connect under way,
        // or a profile already up, makes this object started as well.
        auto ended = links_->end_connect(path_, mark.value(), pending->connect_answer(), deadline);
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

BluezRuntime::BluezRuntime(BluezLimits limits, std::shared_ptr<ExitGuard> guard)
    : limits_(limits),
      bus_(std::make_shared<BusLink>()),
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
    auto snapshot = read_snapshot(*bus_, limits_.query, {.devices = true, .audio_sources = audio_only});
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

std::shared_ptr<DeviceRuntime> make_bluez_runtime(BluezLimits limits, std::shared_ptr<ExitGuard> guard) {
    return std::make_shared<BluezRuntime>(limits, std::move(guard));
}

}  // namespace velto
