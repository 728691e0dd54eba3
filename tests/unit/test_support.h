#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/application.h"
#include "platform/fake/fake_runtime.h"

namespace velto::testing {

// Collects the replies of calls and checks each call is answered exactly once.
struct Reply {
    bool success = false;
    std::string json;  // compact JSON of the value
};

class Calls {
public:
    explicit Calls(Application& app) : app_(app) {}

    // Sends a call and returns a future of its reply.
    std::future<Reply> send(std::string_view name, std::string_view args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        counts_.push_back(count);
        auto future = promise->get_future();
        app_.handle_call(name, args, [promise, count](CommandReply r) {
            if (count->fetch_add(1) == 0) promise->set_value({r.success, r.value_json()});
        });
        return future;
    }

    // Sends a call and waits for its reply (failing the test on a timeout).
    Reply call(std::string_view name, std::string_view args = "{}") {
        auto future = send(name, args);
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply to " << name;
            return {false, "<timeout>"};
        }
        return future.get();
    }

    // Every call so far was answered exactly once.
    bool each_answered_once() const {
        for (const auto& c : counts_) {
            if (c->load() != 1) return false;
        }
        return true;
    }

private:
    Application& app_;
    std::vector<std::shared_ptr<std::atomic<int>>> counts_;
};

// Starts listen workers on threads the test can join, so a test knows
// when every worker has finished.
class JoinableWorkers {
public:
    ~JoinableWorkers() { join(); }

    ThreadLauncher launcher() {
        return [this](std::function<void()> work) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(work));
            return std::nullopt;
        };
    }

    void join() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace velto::testing
