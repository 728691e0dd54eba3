#pragma once

// Drives the real command router over the BlueZ runtime: calls with a
// deadline on their replies, and listen workers the test can wait for.

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/application.h"
#include "platform/bluez/bluez_runtime.h"

namespace velto::testing {

struct Reply {
    bool success = false;
    std::string json;  // compact JSON of the value
};

// Listen workers run on threads the test owns, so it can wait until every
// worker started so far has ended.
class Workers {
public:
    ~Workers() { wait_idle(std::chrono::seconds(30)); join_all(); }

    ThreadLauncher launcher() {
        return [this](std::function<void()> work) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            ++running_;
            threads_.emplace_back([this, work = std::move(work)] {
                work();
                std::lock_guard inner(mutex_);
                --running_;
                idle_.notify_all();
            });
            return std::nullopt;
        };
    }

    bool wait_idle(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, deadline, [this] { return running_ == 0; });
    }

private:
    void join_all() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    std::vector<std::thread> threads_;
};

class AppDriver {
public:
    AppDriver() : app_(make_bluez_runtime(), workers_.launcher()) {}

    std::future<Reply> send(std::string_view name, std::string_view args = "{}") {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        app_.handle_call(name, args, [promise](CommandReply r) { promise->set_value({r.success, r.value_json()}); });
        return future;
    }

    Reply call(std::string_view name, std::string_view args = "{}",
               std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        auto future = send(name, args);
        if (future.wait_for(deadline) != std::future_status::ready) {
            ADD_FAILURE() << "no reply to " << name;
            return {false, "<no reply>"};
        }
        return future.get();
    }

    Reply listen(const std::string& id) {
        return call("listen_to_device", nlohmann::json{{"id", id}}.dump());
    }
    std::string status() { return call("get_connection_status").json; }

    // Waits until every listen worker started so far has ended.
    bool workers_done() { return workers_.wait_idle(); }

private:
    Workers workers_;  // outlives the application's workers' callers
    Application app_;
};

}  // namespace velto::testing
