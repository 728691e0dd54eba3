#include "session/listening.h"

#include "core/give_up.h"
#include "session/listen_queue.h"

namespace velto {

namespace {

// Serves the listen queue until it is empty.
void serve_listens(const std::shared_ptr<ListenQueue>& queue, const std::shared_ptr<ConnectionSlot>& slot,
                   const std::shared_ptr<DeviceRuntime>& runtime) {
    while (auto request = queue->next()) listen_worker(std::move(request->id), request->number, slot, runtime);
}

}  // namespace

CommandReply listen_to_device(std::string id, RequestNumber request, const AppState& state,
                              std::shared_ptr<DeviceRuntime> runtime, const ThreadLauncher& launch) {
    state.connection->listen_begun(request);
    if (!state.listens->offer({std::move(id), request})) return CommandReply::ok("Listen mode activated.");

    auto launched = launch([queue = state.listens, slot = state.connection, runtime]() mutable {
        serve_listens(queue, slot, runtime);
    });
    if (launched) return CommandReply::ok("Listen mode activated.");
    if (auto dropped = state.listens->worker_not_started()) {
        // Nobody will serve it: it ends like a listen that found nothing.
        ConnectionRef ended = state.connection->take_after_no_connection(dropped->number);
        ended.reset();  // outside the lock
        state.connection->listen_ended(dropped->number);
    }
    return CommandReply::failure("Could not start listening: " + launched.error());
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
    // The page holds the id the listing gave, a paired Bluetooth device's,
    // while the playback-capable devices can carry ids of their own (on
    // Windows a device's Bluetooth id and its audio playback id differ), so
    // the id alone would miss a device that can send audio.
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

void listen_worker(std::string requested_id, RequestNumber request, std::shared_ptr<ConnectionSlot> slot,
                   std::shared_ptr<DeviceRuntime> runtime) {
    // A superseded request ends before its next device call: a storm of
    // clicks, or a Stop, costs no BlueZ work beyond the calls under way.
    auto superseded = [&] { return !slot->is_latest(request); };
    // The runtime's waits end early too once the request is superseded, so
    // a worker stuck on an older request is free at once for the newest.
    GiveUpScope give_up(superseded);
    // However the worker ends, the listen is no longer under way.
    struct Ended {
        ConnectionSlot& slot;
        RequestNumber request;
        ~Ended() { slot.listen_ended(request); }
    } ended{*slot, request};
    // Ending without a connection of its own, the newest request ends the
    // older listening too: what the page marks is what plays.
    auto end_without_connection = [&] {
        ConnectionRef ended = slot->take_after_no_connection(request);
        ended.reset();  // outside the lock
    };

    if (superseded()) return;
    auto selector = runtime->playback_device_selector();
    if (!selector || selector.value().empty()) return end_without_connection();

    if (superseded()) return;
    const std::string found = find_playback_device_id(*runtime, requested_id, selector.value());
    if (found.empty()) return end_without_connection();

    if (superseded()) return;
    auto created = runtime->try_create_playback_connection(found);
    if (!created || !created.value()) return end_without_connection();
    ConnectionRef connection = std::move(created.value());

    // The session holds the connection before it starts. A request that was
    // superseded meanwhile gets its unstarted connection back and drops it.
    auto handed = slot->put(request, connection);
    handed.released.reset();  // may close the previous device's connection; outside the lock
    if (!handed.stored) return;

    if (!connection->start()) {
        // A failed start is no listening: take it back out, unless a stop or
        // a newer listen came meanwhile (the page shows what the newest
        // asked for, and the newest decides what the slot holds).
        ConnectionRef failed = slot->take_after_failed_start(request, connection);
        failed.reset();
        return;
    }
    // A connection that ends on its own leaves the slot, so the page's next
    // poll clears its mark; one that left the slot already stays out.
    connection->on_end([weak_slot = std::weak_ptr<ConnectionSlot>(slot),
                        weak_connection = std::weak_ptr<PlaybackConnection>(connection)] {
        if (auto held = weak_slot.lock()) {
            ConnectionRef gone = held->take_after_own_end(weak_connection);
            gone.reset();  // outside the lock
        }
    });
    // The worker lets its own reference go: from now on the session's
    // reference alone keeps the connection open, so stopping really ends the
    // listening. A stop or newer listen during the start already took it
    // out, and this release then closes it.
}

ConnectionRef take_listening(const AppState& state) {
    return state.connection->stop(state.connection->begin_request());
}

CommandReply stop_listening(const AppState& state, RequestNumber request) {
    ConnectionRef taken = state.connection->stop(request);
    const bool held = taken != nullptr;
    taken.reset();  // closes the connection, outside the lock
    return CommandReply::ok(held ? "Stopped listening." : "No active connection to stop.");
}

}  // namespace velto
