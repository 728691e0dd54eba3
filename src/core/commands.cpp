/*
 * Turns a named call with JSON arguments into one of the velto commands and sends its outcome
 * through the reply channel. dispatch_call wraps the channel and asks the router; the router
 * answers greet at once, or binds the other commands to the runtime and state they need and posts
 * them to the pool. Argument problems, missing state and standard exceptions from a posted command
 * all become failure replies, so the page gets a text it can show.
 */
#include "core/commands.h"

#include <exception>
#include <string>
#include <utility>

#include "catalogue/device_catalogue.h"
#include "session/app_state.h"
#include "session/listening.h"

namespace velto {
namespace {

// Argument objects are small (an id at most); anything bigger is refused
// before parsing.
constexpr std::size_t kMaxArgsBytes = 1 << 20;

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

// Words the type so that it fits after "invalid type: ", as in "invalid type: a number, expected a
// string".
std::string_view type_name(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "an unsupported value";
    }
}

// Drops nlohmann's "[json.exception.parse_error.101] " tag from a message.
std::string reader_message(const std::exception& error) {
    std::string_view message = error.what();
    if (message.starts_with("[json.exception.")) {
        // The search skips two characters past the bracket, "] "; a message without that pair is
        // kept whole.
        const auto end = message.find("] ");
        if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    return std::string(message);
}

// Test `error`, not `value`, to tell success: an empty string is a valid argument.
struct TextArg {
    std::string value;
    std::string error;  // set when the argument could not be taken
};

// Takes the text argument `key` of `command` from the argument object.
TextArg take_text_arg(std::string_view args_json, std::string_view key, std::string_view command) {
    // Exactly 1048576 bytes still passes; the limit applies to the whole object, not to the one
    // argument.
    if (args_json.size() > kMaxArgsBytes) {
        return {{}, args_error(key, command, "the argument object is larger than " +
                                                 std::to_string(kMaxArgsBytes) + " bytes")};
    }
    nlohmann::json args;
    try {
        args = nlohmann::json::parse(args_json);
    } catch (const nlohmann::json::exception& error) {
        return {{}, args_error(key, command, reader_message(error))};
    }
    if (!args.is_object()) {
        return {{}, args_error(key, command,
                               std::string("invalid type: ") + std::string(type_name(args)) +
                                   ", expected an object")};
    }
    // Members other than `key` are ignored. For listen_to_device without an id the reason reads
    // "command listen_to_device missing required key id".
    const auto member = args.find(key);
    if (member == args.end()) {
        std::string reason = "command ";
        reason.append(command).append(" missing required key ").append(key);
        return {{}, args_error(key, command, reason)};
    }
    if (!member->is_string()) {
        return {{}, args_error(key, command,
                               std::string("invalid type: ") + std::string(type_name(*member)) +
                                   ", expected a string")};
    }
    return {member->get<std::string>(), {}};
}

CommandReply missing_state(std::string_view command) {
    return CommandReply::failure("state not managed for field `state` on command `" +
                                 std::string(command) + "`");
}

}  // namespace

std::string greet(std::string_view name) {
    std::string text = "Hello, ";
    text.append(name).append("! You've been greeted from C++!");
    return text;
}

std::string not_found_text(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

// The registry and the pool are held by reference and must outlive the router; the runtime is
// shared, and posted commands take their own share.
CommandRouter::CommandRouter(StateRegistry& states, std::shared_ptr<DeviceRuntime> runtime, TaskPool& pool,
                             ThreadLauncher launch)
    : states_(states), runtime_(std::move(runtime)), pool_(pool), launch_(std::move(launch)) {}

bool CommandRouter::route_command(std::string_view name, std::string_view args_json, ReplyChannel reply) {
    if (name == "greet") {
        // Runs on the caller's thread, so it must stay quick: it parses a bounded text and touches
        // neither the runtime nor the state.
        TextArg arg = take_text_arg(args_json, "name", name);
        reply(arg.error.empty() ? CommandReply::ok(greet(arg.value)) : CommandReply::failure(arg.error));
        return true;
    }

    std::function<CommandReply()> command;
    auto runtime = runtime_;
    // Looked up once, on the caller's thread. A null result is not an error here; the commands
    // that need the state report it when they run.
    auto state = states_.get<AppState>();
    if (name == "list_bluetooth_devices") {
        command = [runtime] { return list_bluetooth_devices(*runtime); };
    } else if (name == "listen_to_device") {
        // The arguments are copied because args_json is only a view and the task may run after the
        // caller's text is gone. Parsing waits for the worker too, and a bad id is reported before
        // a missing state.
        command = [runtime, state, launch = launch_, args = std::string(args_json)] {
            TextArg id = take_text_arg(args, "id", "listen_to_device");
            if (!id.error.empty()) return CommandReply::failure(id.error);
            if (!state) return missing_state("listen_to_device");
            return listen_to_device(std::move(id.value), *state, runtime, launch);
        };
    } else if (name == "stop_listening") {
        command = [state] { return state ? stop_listening(*state) : missing_state("stop_listening"); };
    } else if (name == "get_connection_status") {
        command = [state] {
            return state ? get_connection_status(*state) : missing_state("get_connection_status");
        };
    } else {
        // Nothing has been posted or replied at this point, which lets the caller send the
        // not-found text without causing a second reply.
        return false;
    }

    pool_.post([command = std::move(command), reply = std::move(reply)] {
        CommandReply outcome;
        // Turns an exception into a failure so that the page still gets its answer. The reply
        // itself is sent outside the try, so an exception from the channel cannot trigger another
        // reply.
        try {
            outcome = command();
        } catch (const std::exception& error) {
            outcome = CommandReply::failure(std::string("internal error: ") + error.what());
        }
        reply(std::move(outcome));
    });
    return true;
}

void dispatch_call(CommandRouter& router, std::string_view name, std::string_view args_json,
                   ReplyChannel reply) {
    // The router either replies or hands the channel back untouched.
    auto shared = std::make_shared<ReplyChannel>(std::move(reply));
    // route_command takes its channel by value, so passing the original would give it away even
    // when the result is false. The wrapper shares it instead, leaving it usable for the line
    // below.
    const bool handled = router.route_command(name, args_json, [shared](CommandReply r) { (*shared)(std::move(r)); });
    if (!handled) (*shared)(CommandReply::failure(not_found_text(name)));
}

}  // namespace velto
