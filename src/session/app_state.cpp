/*
 * Requests are ordered by number: begin_request() must come first, and a superseded request's
 * later calls then change nothing in put() or the takes that check latest_. Connections leave by
 * move under the one mutex, so the caller destroys them unlocked.
 */
#include "session/app_state.h"

namespace velto {

RequestNumber ConnectionSlot::begin_request() {
    std::lock_guard lock(mutex_);
    // Numbering starts at 1, which leaves 0 free to mean "no listen" in listening_.
    return ++latest_;
}

bool ConnectionSlot::is_latest(RequestNumber request) const {
    std::lock_guard lock(mutex_);
    return request == latest_;
}

ConnectionSlot::Put ConnectionSlot::put(RequestNumber request, ConnectionRef connection) {
    std::lock_guard lock(mutex_);
    if (request != latest_) return {false, std::move(connection)};
    // After the swap the parameter holds the replaced connection, which goes out through the
    // return value.
    connection_.swap(connection);
    holder_ = request;
    return {true, std::move(connection)};
}

ConnectionRef ConnectionSlot::stop(RequestNumber request) {
    std::lock_guard lock(mutex_);
    // Compares with the holder, not latest_: stop 5 still takes listen 4's connection after listen
    // 6 has begun, but not once 6 has handed over its own.
    if (holder_ > request) return nullptr;
    return std::move(connection_);
}

ConnectionRef ConnectionSlot::take_after_no_connection(RequestNumber request) {
    std::lock_guard lock(mutex_);
    if (request != latest_) return nullptr;
    return std::move(connection_);
}

ConnectionRef ConnectionSlot::take_after_failed_start(RequestNumber request, const ConnectionRef& connection) {
    std::lock_guard lock(mutex_);
    if (request != latest_ || connection_ != connection) return nullptr;
    return std::move(connection_);
}

ConnectionRef ConnectionSlot::take_after_own_end(const std::weak_ptr<PlaybackConnection>& connection) {
    std::lock_guard lock(mutex_);
    // By owner: the ended connection may be going away as this runs.
    const bool same = !connection.owner_before(connection_) && !connection_.owner_before(connection);
    if (!connection_ || !same) return nullptr;
    return std::move(connection_);
}

void ConnectionSlot::listen_begun(RequestNumber request) {
    std::lock_guard lock(mutex_);
    if (request == latest_) listening_ = request;
}

void ConnectionSlot::listen_ended(RequestNumber request) {
    std::lock_guard lock(mutex_);
    // A late end of listen 6 must not clear the mark of listen 7.
    if (listening_ == request) listening_ = 0;
}

bool ConnectionSlot::active() const {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr || (listening_ != 0 && listening_ == latest_);
}

CommandReply get_connection_status(const AppState& state) {
    return CommandReply::ok(state.connection->active() ? Json("Active") : Json(nullptr));
}

}  // namespace velto
