#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velto {

// A bounded pool of worker threads running fire-and-forget tasks in FIFO order.
// Bounded on purpose: a burst of calls queues instead of creating threads.
// Workers start on demand, when a task arrives and every worker started so
// far is busy: idle threads that exist while WebKit sets up its web context
// slowed that step on a loaded machine (bench/RESULTS.md), so the pool starts
// none before its first task.
//
// A worker the system refuses to start (out of threads) leaves the task to
// the workers there are; with none at all, the task runs on the caller's
// thread, late rather than never.
class TaskPool {
public:
    // How a worker thread is started (empty: a std::thread); tests make it refuse.
    using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

    explicit TaskPool(std::size_t threads, ThreadStarter start = {});
    ~TaskPool();  // finishes the queued tasks, then joins the workers
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    std::size_t size() const { return limit_; }  // the most workers it runs

private:
    void work();
    bool start_worker();

    const std::size_t limit_;
    const ThreadStarter start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;  // workers waiting for a task
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velto
