#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace velto {

using Json = nlohmann::ordered_json;

// The outcome of one command call: success with a JSON value, or failure with
// a JSON value (always a string for the failures velto produces).
struct CommandReply {
    bool success = false;
    Json value;

    static CommandReply ok(Json value) { return {true, std::move(value)}; }
    static CommandReply failure(std::string text) { return {false, Json(std::move(text))}; }

    // Compact JSON of `value`: no white space, UTF-8 as is; invalid UTF-8 in
    // a text is replaced by U+FFFD rather than failing the reply.
    std::string value_json() const;
};

// One-shot channel back to the caller. Called exactly once per call, from
// whichever thread finishes the command.
using ReplyChannel = std::function<void(CommandReply)>;

}  // namespace velto
