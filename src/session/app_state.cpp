#include "session/app_state.h"

namespace velto {

ConnectionRef ConnectionSlot::put(ConnectionRef connection) {
    std::lock_guard lock(mutex_);
    connection_.swap(connection);
    return connection;
}

ConnectionRef ConnectionSlot::take() {
    std::lock_guard lock(mutex_);
    return std::move(connection_);
}

bool ConnectionSlot::holds() const {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

CommandReply get_connection_status(const AppState& state) {
    return CommandReply::ok(state.connection->holds() ? Json("Active") : Json(nullptr));
}

}  // namespace velto
