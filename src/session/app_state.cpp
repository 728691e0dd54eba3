#include "session/app_state.h"

namespace velto {

RequestNumber ConnectionSlot::begin_request() {
    std::lock_guard lock(mutex_);
    return ++latest_;
}

bool ConnectionSlot::is_latest(RequestNumber request) const {
    std::lock_guard lock(mutex_);
    return request == latest_;
}

ConnectionSlot::Put ConnectionSlot::put(RequestNumber request, ConnectionRef connection) {
    std::lock_guard lock(mutex_);
    if (request != latest_) return {false, std::move(connection)};
    connection_.swap(connection);
    holder_ = request;
    return {true, std::move(connection)};
}

ConnectionRef ConnectionSlot::stop(RequestNumber request) {
    std::lock_guard lock(mutex_);
    if (holder_ > request) return nullptr;
    return std::move(connection_);
}

ConnectionRef ConnectionSlot::take_if_latest(RequestNumber request) {
    std::lock_guard lock(mutex_);
    if (request != latest_) return nullptr;
    return std::move(connection_);
}

ConnectionRef ConnectionSlot::take_if_holding(const ConnectionRef& connection) {
    std::lock_guard lock(mutex_);
    if (connection_ != connection) return nullptr;
    return std::move(connection_);
}

bool ConnectionSlot::holds() const {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

bool ListenQueue::offer(ListenRequest request) {
    std::lock_guard lock(mutex_);
    // Numbers are handed out before the offer, so two offers can cross.
    if (!waiting_ || waiting_->number < request.number) waiting_ = std::move(request);
    if (workers_ >= max_workers_) return false;
    ++workers_;
    return true;
}

std::optional<ListenRequest> ListenQueue::next() {
    std::lock_guard lock(mutex_);
    std::optional<ListenRequest> request = std::move(waiting_);
    waiting_.reset();
    if (!request) --workers_;
    return request;
}

std::optional<ListenRequest> ListenQueue::worker_not_started() {
    std::lock_guard lock(mutex_);
    --workers_;
    if (workers_ > 0) return std::nullopt;
    std::optional<ListenRequest> request = std::move(waiting_);
    waiting_.reset();
    return request;
}

CommandReply get_connection_status(const AppState& state) {
    return CommandReply::ok(state.connection->holds() ? Json("Active") : Json(nullptr));
}

}  // namespace velto
