/*
 * Requests pass through a single waiting place, while workers_ counts the threads bound to call
 * next().
 */
#include "session/listen_queue.h"

#include <utility>

namespace velto {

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
    // A moved-from optional stays engaged, so without this reset next() would never report empty.
    waiting_.reset();
    // Counted off under the same lock, so a later offer() can start a replacement.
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

}  // namespace velto
