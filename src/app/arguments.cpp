/*
 * Takes one string member out of a call's JSON text and turns each expected failure into a
 * sentence for the page. text_argument checks size, syntax, object, presence and type in that
 * order, and the first check that fails decides the reason. Parse exceptions are caught here and
 * become an ArgumentError like the rest.
 */
#include "app/arguments.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace velto {
namespace {

// Argument objects are small (an id at most); anything bigger is refused
// before parsing.
constexpr std::size_t kMaxArgsBytes = 1 << 20;

ArgumentError argument_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return {std::move(text)};
}

// Integers, unsigned values and floats share one name, since JSON itself has a single number type.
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

// For the arguments [1] this gives "invalid type: an array, expected an object".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
    std::string reason = "invalid type: ";
    reason.append(type_name(value)).append(", expected ").append(expected);
    return reason;
}

// The JSON reader's description of why the text is not JSON, without
// nlohmann's "[json.exception.parse_error.101] " tag.
std::string parse_error_reason(const std::exception& error) {
    std::string_view message = error.what();
    if (message.starts_with("[json.exception.")) {
        const auto end = message.find("] ");
        // Removes the tag together with the bracket and space that end it. A message without that
        // ending stays whole.
        if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    return std::string(message);
}

}  // namespace

Result<std::string, ArgumentError> text_argument(std::string_view args_json, std::string_view key,
                                                 std::string_view command) {
    // The limit itself is accepted: 1048576 bytes pass, one more is refused.
    if (args_json.size() > kMaxArgsBytes) {
        return argument_error(key, command,
                              "the argument object is larger than " + std::to_string(kMaxArgsBytes) + " bytes");
    }
    nlohmann::json args;
    try {
        args = nlohmann::json::parse(args_json);
    } catch (const nlohmann::json::exception& error) {
        return argument_error(key, command, parse_error_reason(error));
    }
    if (!args.is_object()) return argument_error(key, command, type_mismatch(args, "an object"));
    const auto member = args.find(key);
    // With {} and the key name, greet answers "invalid args `name` for command `greet`: command
    // greet missing required key name".
    if (member == args.end()) {
        std::string reason = "command ";
        reason.append(command).append(" missing required key ").append(key);
        return argument_error(key, command, reason);
    }
    // A member that is present but null is reported as a wrong type, not as missing.
    if (!member->is_string()) return argument_error(key, command, type_mismatch(*member, "a string"));
    return member->get<std::string>();
}

}  // namespace velto
