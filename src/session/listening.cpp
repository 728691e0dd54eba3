#include "session/listening.h"

#include <system_error>
#include <thread>

namespace velto {

std::optional<std::string> launch_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return std::nullopt;
    } catch (const std::system_error& error) {
        return std::string(error.what());
    }
}

CommandReply listen_to_device(std::string id, const AppState& state,
                              std::shared_ptr<DeviceRuntime> runtime, const ThreadLauncher& launch) {
    auto failed = launch([id = std::move(id), slot = state.connection, runtime = std::move(runtime)]() mutable {
        listen_worker(std::move(id), std::move(slot), std::move(runtime));
    });
    if (failed) return CommandReply::failure("Could not start listening: " + *failed);
    return CommandReply::ok("Listen mode activated.");
}

namespace {

// Walks a collection until `match` accepts a record.
template <class Match>
std::optional<DeviceRecord> find_record(const DeviceCollection& devices, Match match) {
    for (std::size_t index = 0;; ++index) {
        auto record = devices.get_at(index);
        if (!record) return std::nullopt;
        if (match(*record)) return record;
    }
}

}  // namespace

std::string find_playback_device_id(DeviceRuntime& runtime, const std::string& requested_id,
                                    const std::string& selector) {
    // Pass 1: the id is itself one of the playback-capable devices.
    if (auto devices = runtime.find_all(selector)) {
        auto same_id = [&](const DeviceRecord& r) { return r.id.ok() && r.id.value() == requested_id; };
        if (find_record(*devices.value(), same_id)) return requested_id;
    }

    // Pass 2: the same device may be listed under another id; match by name.
    auto info = runtime.create_from_id(requested_id);
    if (!info) return {};
    const std::string name = info.value().name.value_or({});
    if (name.empty()) return {};
    auto devices = runtime.find_all(selector);
    if (!devices) return {};
    auto same_name = [&](const DeviceRecord& r) { return r.name.ok() && r.name.value() == name; };
    auto found = find_record(*devices.value(), same_name);
    return found ? found->id.value_or({}) : std::string();
}

void listen_worker(std::string requested_id, std::shared_ptr<ConnectionSlot> slot,
                   std::shared_ptr<DeviceRuntime> runtime) {
    auto selector = runtime->playback_device_selector();
    if (!selector || selector.value().empty()) return;

    const std::string found = find_playback_device_id(*runtime, requested_id, selector.value());
    if (found.empty()) return;

    auto created = runtime->try_create_playback_connection(found);
    if (!created || !created.value()) return;
    ConnectionRef connection = std::move(created.value());

    // The session holds the connection before it starts, so a failed start
    // still shows as held until the user stops or listens elsewhere.
    ConnectionRef replaced = slot->put(connection);
    replaced.reset();  // may close the previous device's connection; outside the lock

    // Whatever the outcome, the worker lets its own reference go: from now on
    // the session's reference alone keeps the connection open, so stopping
    // really ends the listening.
    (void)connection->start();
}

CommandReply stop_listening(const AppState& state) {
    ConnectionRef taken = state.connection->take();
    const bool held = taken != nullptr;
    taken.reset();  // closes the connection, outside the lock
    return CommandReply::ok(held ? "Stopped listening." : "No active connection to stop.");
}

}  // namespace velto
