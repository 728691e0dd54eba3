#pragma once

// Drives the real command router over the Windows Runtime device runtime,
// which reaches the stand-in classes through RoGetActivationFactory.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/winrt/utf16.h"
#include "platform/winrt/winrt_runtime.h"
#include "support/command_calls.h"

namespace velto::testing {

class WinrtApp {
public:
    explicit WinrtApp(std::chrono::milliseconds wait_limit = default_winrt_wait_limit)
        : app_(make_winrt_runtime(wait_limit), workers_.launcher()) {}

    std::future<Reply> send(std::string_view name, std::string_view args = "{}") { return calls_.send(name, args); }
    Reply call(std::string_view name, std::string_view args = "{}") { return calls_.call(name, args); }
    Reply list() { return call("list_bluetooth_devices"); }
    Reply listen(const std::string& id) { return call("listen_to_device", nlohmann::json{{"id", id}}.dump()); }
    std::string status() { return call("get_connection_status").json; }
    bool workers_done() { return workers_.wait_idle(); }

private:
    Workers workers_;  // outlives the application, whose workers it runs
    Application app_;
    Calls calls_{app_};
};

inline std::u16string u16(const std::string& utf8) { return winrt::to_utf16(utf8); }
inline std::string u8(const std::u16string& utf16) { return winrt::to_utf8(utf16); }

}  // namespace velto::testing
