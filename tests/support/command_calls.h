#pragma once

// Calls into a velto::Application the way the shell does, with a deadline
// on every reply, and listen workers on threads the test can wait for.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"

namespace velto::testing {

struct Reply {
    bool success = false;
    std::string json;  // compact JSON of the value
};

// Starts listen workers on threads the test owns, so a test can wait until
// every worker started so far has ended.
class Workers {
public:
    ~Workers() {
        wait_idle(std::chrono::seconds(30));
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    ThreadLauncher launcher() {
        return [this](std::function<void()> work) -> Result<void, std::string> {
            std::lock_guard lock(mutex_);
            ++running_;
            peak_ = std::max(peak_, running_);
            threads_.emplace_back([this, work = std::move(work)] {
                work();
                std::lock_guard inner(mutex_);
                --running_;
                idle_.notify_all();
            });
            return {};
        };
    }

    bool wait_idle(std::chrono::milliseconds deadline = std::chrono::seconds(15)) { return wait_at_most(0, deadline); }

    // Waits until at most `running` workers are still running.
    bool wait_at_most(int running, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, deadline, [&] { return running_ <= running; });
    }

    // The most worker threads that ran at the same time.
    int peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    int peak_ = 0;
    std::vector<std::thread> threads_;
};

// Sends calls and checks each is answered exactly once.
class Calls {
public:
    explicit Calls(Application& app) : app_(app) {}

    std::future<Reply> send(std::string_view name, std::string_view args = "{}") {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        {
            std::lock_guard lock(mutex_);
            counts_.push_back(count);
        }
        auto future = promise->get_future();
        app_.invoke(name, args, [promise, count](CommandReply r) {
            if (count->fetch_add(1) == 0) promise->set_value({r.success, r.value_json()});
        });
        return future;
    }

    // Sends a call and waits for its reply, failing the test on a timeout.
    Reply call(std::string_view name, std::string_view args = "{}",
               std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        auto future = send(name, args);
        if (future.wait_for(deadline) != std::future_status::ready) {
            ADD_FAILURE() << "no reply to " << name;
            return {false, "<no reply>"};
        }
        return future.get();
    }

    bool each_answered_once() const {
        std::lock_guard lock(mutex_);
        for (const auto& c : counts_) {
            if (c->load() != 1) return false;
        }
        return true;
    }

private:
    Application& app_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<std::atomic<int>>> counts_;
};

}  // namespace velto::testing
