// Feeds arbitrary command names and argument objects to the router and
// checks that every call gets exactly one reply that is valid JSON.
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>

#include "app/application.h"
#include "app/command_names.h"
#include "platform/fake/fake_runtime.h"

namespace {

velto::Application& app() {
    static auto runtime = std::make_shared<velto::fake::Runtime>();
    // Listen workers are not started: only the decoding is under test.
    static velto::Application instance(runtime, [](std::function<void()>) -> velto::Result<void, std::string> {
        return {};
    });
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string name;
    std::string args = input;
    // A first byte below the number of commands picks one (in the command
    // table's order: the seeds count on it); any other byte starts a name.
    if (data[0] < velto::commands::all.size()) {
        name = velto::commands::all[data[0]];
    } else {
        const auto newline = input.find('\n');
        name = input.substr(0, newline);
        args = newline == std::string::npos ? "" : input.substr(newline + 1);
    }

    auto replies = std::make_shared<std::atomic<int>>(0);
    std::promise<velto::CommandReply> reply;
    auto future = reply.get_future();
    app().invoke(name, args, [&reply, replies](velto::CommandReply r) {
        if (replies->fetch_add(1) == 0) reply.set_value(std::move(r));
    });
    const velto::CommandReply r = future.get();
    if (!nlohmann::json::accept(r.value_json())) std::abort();
    const bool greeted = r.success && name == velto::commands::greet;
    if (greeted && r.value.get<std::string>().rfind("Hello, ", 0) != 0) std::abort();
    if (replies->load() != 1) std::abort();
    return 0;
}
