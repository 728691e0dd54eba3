#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "session/request_number.h"

namespace velto {

// How many listen workers may do device work at the same time. A burst of
// listens queues behind them; only the newest queued one is kept, since the
// ones before it are superseded anyway.
inline constexpr std::size_t max_listen_workers = 3;

struct ListenRequest {
    std::string id;
    RequestNumber number = 0;
};

// The listens waiting for a worker (session/listening.cpp serves it), and
// the count of workers serving it.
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

}  // namespace velto
