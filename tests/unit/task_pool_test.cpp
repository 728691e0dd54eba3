// The worker pool starts its workers as tasks need them: up to its bound,
// every task runs as soon as a worker is free, and a busy pool grows rather
// than making a task wait behind another.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/task_pool.h"

namespace velto {
namespace {

// Long enough to mean "never" on a loaded machine; only a broken pool waits it out.
constexpr auto never = std::chrono::seconds(30);

// Tasks that hold their worker until the gate opens, and count how many held
// one at the same time.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    int most_inside = 0;
    int done = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++inside;
        most_inside = std::max(most_inside, inside);
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --inside;
        ++done;
        changed.notify_all();
    }
    bool wait_until(std::function<bool()> reached) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, never, reached);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(TaskPool, RunsAsManyTasksAtOnceAsItsBoundAndNoMore) {
    for (const std::size_t bound : {1u, 3u, 10u}) {
        SCOPED_TRACE(bound);
        Gate gate;
        const int tasks = static_cast<int>(bound) * 3;
        {
            TaskPool pool(bound);
            EXPECT_EQ(pool.size(), bound);
            for (int i = 0; i < tasks; ++i) pool.post([&gate] { gate.pass(); });
            // Every worker up to the bound is started for the waiting tasks.
            ASSERT_TRUE(gate.wait_until([&] { return gate.inside == static_cast<int>(bound); }));
            gate.release();
            ASSERT_TRUE(gate.wait_until([&] { return gate.done == tasks; }));
        }
        EXPECT_EQ(gate.most_inside, static_cast<int>(bound));
    }
}

TEST(TaskPool, AnIdleWorkerTakesTheNextTaskAndABusyOneGetsHelp) {
    TaskPool pool(4);
    Gate first;
    pool.post([&first] { first.pass(); });
    ASSERT_TRUE(first.wait_until([&] { return first.inside == 1; }));
    // The first worker is held: the next task needs another.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> second;
    pool.post([&] {
        std::lock_guard lock(mutex);
        second = 2;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, never, [&] { return second.has_value(); }));
    }
    first.release();
    ASSERT_TRUE(first.wait_until([&] { return first.done == 1; }));
    // Both are idle now; tasks posted one by one still all run.
    int ran = 0;
    for (int i = 0; i < 20; ++i) {
        pool.post([&] {
            std::lock_guard lock(mutex);
            ++ran;
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, never, [&] { return ran == 20; }));
}

TEST(TaskPool, OneWorkerRunsTasksInOrderAndTheLastOnesBeforeItEnds) {
    std::vector<int> order;
    {
        TaskPool pool(1);
        for (int i = 0; i < 50; ++i) pool.post([&order, i] { order.push_back(i); });
    }  // the destructor finishes what is queued
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Out of threads: a task waits for a worker there is or, with none, runs on
// the caller's thread; a later post starts a worker once the system gives one.
TEST(TaskPool, AWorkerTheSystemRefusesLeavesTheTaskToTheWorkersThereAreOrToTheCaller) {
    int refusals = 1;  // read and changed on this thread only: the pool starts workers in post()
    TaskPool pool(3, [&](std::function<void()> work) {
        if (refusals == 0) return std::thread(std::move(work));
        --refusals;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    const auto caller = std::this_thread::get_id();

    std::optional<std::thread::id> first;
    pool.post([&] { first = std::this_thread::get_id(); });
    EXPECT_EQ(first, caller);  // ran before post() returned

    Gate gate;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> held_on, waited_on;
    pool.post([&] {
        {
            std::lock_guard lock(mutex);
            held_on = std::this_thread::get_id();
        }
        gate.pass();
    });
    ASSERT_TRUE(gate.wait_until([&] { return gate.inside == 1; }));
    refusals = 1;
    pool.post([&] {
        std::lock_guard lock(mutex);
        waited_on = std::this_thread::get_id();
        changed.notify_all();
    });
    gate.release();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, never, [&] { return waited_on.has_value(); }));
    ASSERT_TRUE(held_on);
    EXPECT_NE(*held_on, caller);
    EXPECT_EQ(*waited_on, *held_on);  // the one worker there was
    EXPECT_EQ(refusals, 0);
}

}  // namespace
}  // namespace velto
