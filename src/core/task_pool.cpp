/*
 * Queues tasks under one mutex for worker threads that post() starts as needed, up to the limit,
 * and that the destructor drains and joins.
 */
#include "core/task_pool.h"

#include <system_error>

namespace velto {

TaskPool::TaskPool(std::size_t threads, ThreadStarter start)
    : limit_(threads == 0 ? 1 : threads),
      start_(start ? std::move(start) : [](std::function<void()> work) { return std::thread(std::move(work)); }) {
    workers_.reserve(limit_);
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        // Every queued task has an idle worker to take it, or gets a new one.
        if (queue_.size() > idle_ && workers_.size() < limit_ && !start_worker() && workers_.empty()) {
            // The lock has been held since the push, so the back is still this task; it runs
            // unlocked so that it may itself call post().
            task = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            task();
            return;
        }
    }
    wake_.notify_one();
}

// Called with mutex_ held; the new thread waits in work() until post() lets go.
bool TaskPool::start_worker() {
    try {
        workers_.push_back(start_([this] { work(); }));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // A woken worker counts as idle until it retakes the lock: with one idle and one task
            // untaken, another post sees 2 > 1 and starts a thread.
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping and drained
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace velto
