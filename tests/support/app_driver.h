#pragma once

// Drives the real command router over the device runtime a test suite hands
// in (BlueZ against the mock, or the Windows Runtime against stand-ins).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/command_names.h"
#include "support/command_calls.h"

namespace velto::testing {

class AppDriver {
public:
    explicit AppDriver(std::shared_ptr<DeviceRuntime> runtime) : app_(std::move(runtime), workers_.launcher()) {}

    std::future<Reply> send(std::string_view name, std::string_view args = "{}") {
        return calls_.send(name, args);
    }
    Reply call(std::string_view name, std::string_view args = "{}",
               std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        return calls_.call(name, args, deadline);
    }
    Reply list() { return call(commands::list_bluetooth_devices); }
    Reply listen(const std::string& id) { return call(commands::listen_to_device, nlohmann::json{{"id", id}}.dump()); }
    std::string status() { return call(commands::get_connection_status).json; }

    // Waits until every listen worker started so far has ended.
    bool workers_done() { return workers_.wait_idle(); }
    // The threads the listen workers run on, for finer waits and counts.
    Workers& workers() { return workers_; }

    // What the shell calls besides the page's commands (exit, crash reload).
    Application& application() { return app_; }

private:
    Workers workers_;  // outlives the application, whose workers it runs
    Application app_;
    Calls calls_{app_};
};

}  // namespace velto::testing
