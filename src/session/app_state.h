#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_reply.h"
#include "platform/device_runtime.h"

namespace velto {

using ConnectionRef = std::shared_ptr<PlaybackConnection>;

// Every listen and every stop is numbered in the order the page asked for
// it, when its call arrives; the newest one decides what the session holds.
// The work behind a call (decoding, the task pool, BlueZ) may finish in any
// order: the numbers, not the finishing order, decide.
using RequestNumber = std::uint64_t;

// The one playback connection velto keeps for the user, behind its lock.
// The lock is held for a single read, take or replace; a reference that
// leaves the slot is released by the caller after the lock is let go, so
// closing a connection never happens under it.
//
// The slot also numbers the requests, so that a listen worker that finishes
// after a newer listen or a stop cannot hand over what the user no longer
// wants: the last request wins, not the last hand-over.
class ConnectionSlot {
public:
    // A new listen or stop, numbered as its call arrives: every request
    // before it is superseded.
    RequestNumber begin_request();
    bool is_latest(RequestNumber request) const;

    // The hand-over of `request`'s connection. Stored only while `request`
    // is the newest; hands back the reference to release: the replaced one,
    // or `connection` itself when it was refused.
    struct Put {
        bool stored = false;
        ConnectionRef released;
    };
    [[nodiscard]] Put put(RequestNumber request, ConnectionRef connection);

    // The stop numbered `request`: takes out a connection that a listen
    // asked for before it handed over; one a newer listen handed over stays.
    [[nodiscard]] ConnectionRef stop(RequestNumber request);
    // A listen that ended without a connection of its own ends the older
    // listening too, when it is still the newest request.
    [[nodiscard]] ConnectionRef take_if_latest(RequestNumber request);
    // Takes `connection` out if the slot still holds that very object.
    [[nodiscard]] ConnectionRef take_if_holding(const ConnectionRef& connection);

    bool holds() const;

private:
    mutable std::mutex mutex_;
    ConnectionRef connection_;
    RequestNumber holder_ = 0;  // the listen whose connection the slot holds
    RequestNumber latest_ = 0;
};

// How many listen workers may do device work at the same time. A burst of
// listens queues behind them; only the newest queued one is kept, since the
// ones before it are superseded anyway.
inline constexpr std::size_t max_listen_workers = 3;

struct ListenRequest {
    std::string id;
    RequestNumber number = 0;
};

class ListenQueue {
public:
    explicit ListenQueue(std::size_t max_workers = max_listen_workers) : max_workers_(max_workers) {}

    // Queues `request` in place of an older waiting one. True when the
    // caller is to start a worker thread that serves the queue.
    bool offer(ListenRequest request);
    // A worker's next request; nothing when none waits, and the worker is
    // then counted as gone.
    std::optional<ListenRequest> next();
    // The worker thread that offer() asked for did not start. Hands back the
    // waiting request when no worker is left to serve it.
    std::optional<ListenRequest> worker_not_started();

private:
    std::mutex mutex_;
    std::optional<ListenRequest> waiting_;
    std::size_t workers_ = 0;
    const std::size_t max_workers_;
};

// The native side's only shared state.
struct AppState {
    std::shared_ptr<ConnectionSlot> connection = std::make_shared<ConnectionSlot>();
    std::shared_ptr<ListenQueue> listens = std::make_shared<ListenQueue>();
};

// "Active" while the slot holds a connection, null otherwise.
CommandReply get_connection_status(const AppState& state);

}  // namespace velto
