#pragma once

#include <memory>
#include <mutex>

#include "core/command_reply.h"
#include "platform/device_runtime.h"
#include "session/listen_queue.h"
#include "session/request_number.h"

namespace velto {

using ConnectionRef = std::shared_ptr<PlaybackConnection>;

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

    // The takes, one per way a listening ends. Each hands back what it took
    // out (or null), for the caller to release after the lock.
    //
    // The stop numbered `request`: takes out a connection that a listen
    // asked for before it handed over; one a newer listen handed over stays.
    [[nodiscard]] ConnectionRef stop(RequestNumber request);
    // The listen `request` ended without a connection of its own (no device,
    // no selector, none created): while it is the newest request, it ends
    // the older listening too.
    [[nodiscard]] ConnectionRef take_after_no_connection(RequestNumber request);
    // `connection`, the one `request` handed over, did not start: it is
    // taken out if the slot still holds it and no newer request came. After
    // a newer one, that request decides: its hand-over replaces the
    // connection, or, finding none, it empties the slot; until then the slot
    // shows listening.
    [[nodiscard]] ConnectionRef take_after_failed_start(RequestNumber request, const ConnectionRef& connection);
    // `connection` ended on its own (the device went away): taken out if the
    // slot still holds it, whatever came since, as it is no listening any
    // more. A newer request's hand-over or stop already took it out, and
    // then this does nothing.
    [[nodiscard]] ConnectionRef take_after_own_end(const std::weak_ptr<PlaybackConnection>& connection);

    // The listen `request` is under way (queued or looking its device up)
    // until listen_ended(). Only the newest request counts.
    void listen_begun(RequestNumber request);
    void listen_ended(RequestNumber request);

    // What the page is told: listening while the slot holds a connection
    // (open or being opened) or while the newest request is a listen under
    // way, so that a slow lookup does not clear the page's mark before the
    // device plays.
    bool active() const;

private:
    mutable std::mutex mutex_;
    ConnectionRef connection_;
    RequestNumber holder_ = 0;  // the listen whose connection the slot holds
    RequestNumber latest_ = 0;
    RequestNumber listening_ = 0;  // the listen under way, if it is the newest
};

// The native side's only shared state.
struct AppState {
    std::shared_ptr<ConnectionSlot> connection = std::make_shared<ConnectionSlot>();
    std::shared_ptr<ListenQueue> listens = std::make_shared<ListenQueue>();
};

// "Active" while velto is listening or on its way to (ConnectionSlot::active),
// null otherwise. velto's rule is that "Active" means the sound can play or
// is being set up: a connection that failed to start or ended on its own has
// left the slot, so it is null.
CommandReply get_connection_status(const AppState& state);

}  // namespace velto
