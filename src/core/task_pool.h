#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velto {

// A fixed pool of worker threads running fire-and-forget tasks in FIFO order.
// Bounded on purpose: a burst of calls queues instead of creating threads.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    ~TaskPool();  // finishes the queued tasks, then joins the workers
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    std::size_t size() const { return workers_.size(); }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velto
