#include "app/command_router.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/command_table.h"
#include "session/app_state.h"

namespace velto {
namespace {

const Command* find_command(std::string_view name) {
    const auto table = command_table();
    const auto found = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    return found == table.end() ? nullptr : &*found;
}

CommandReply run(const Command& command, CommandCall call) {
    try {
        return command.run(std::move(call));
    } catch (const std::exception& error) {
        return CommandReply::failure(std::string("internal error: ") + error.what());
    }
}

}  // namespace

std::string not_found_text(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

CommandRouter::CommandRouter(const AppState& state, std::shared_ptr<DeviceRuntime> runtime, TaskPool& pool,
                             ThreadLauncher launch)
    : state_(state), runtime_(std::move(runtime)), pool_(pool), launch_(std::move(launch)) {}

bool CommandRouter::route_command(std::string_view name, std::string_view args_json, ReplyChannel&& reply) {
    const Command* command = find_command(name);
    if (command == nullptr) return false;

    // A listen or stop takes its place in the session's order here, on the
    // caller's thread as the call arrives: decoding its arguments and the
    // pool's scheduling come after, and can no longer swap two calls.
    const RequestNumber request = command->session_order ? state_.connection->begin_request() : 0;
    CommandCall call{{}, state_, runtime_, launch_, request};
    call.args_json.assign(args_json);
    if (command->runs == Runs::synchronously) {
        reply(run(*command, std::move(call)));
        return true;
    }
    pool_.post([command, call = std::move(call), reply = std::move(reply)]() mutable {
        reply(run(*command, std::move(call)));
    });
    return true;
}

}  // namespace velto
