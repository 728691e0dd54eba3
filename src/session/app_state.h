#pragma once

#include <memory>
#include <mutex>

#include "core/command_reply.h"
#include "platform/device_runtime.h"

namespace velto {

using ConnectionRef = std::shared_ptr<PlaybackConnection>;

// The one playback connection velto keeps for the user, behind its lock.
// The lock is held for a single read, take or replace; a reference that
// leaves the slot is released by the caller after the lock is let go, so
// closing a connection never happens under it.
class ConnectionSlot {
public:
    // Stores `connection` and hands back the reference it replaced.
    [[nodiscard]] ConnectionRef put(ConnectionRef connection);
    // Empties the slot and hands back what it held.
    [[nodiscard]] ConnectionRef take();
    bool holds() const;

private:
    mutable std::mutex mutex_;
    ConnectionRef connection_;
};

// The native side's only shared state.
struct AppState {
    std::shared_ptr<ConnectionSlot> connection = std::make_shared<ConnectionSlot>();
};

// "Active" while the slot holds a connection, null otherwise.
CommandReply get_connection_status(const AppState& state);

}  // namespace velto
