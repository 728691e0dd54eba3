// The messages between the page's invoke script and the native side. A call
// is the JSON text {"id": <text or number>, "token": <the script's token>,
// "name": <text>, "args": <the argument object as JSON text>}; its reply the
// JSON text {"id": <the call's id>, "ok": <bool>, "value": <JSON>}. Where the
// web view carries each reply back to its own call (a reply-style handler),
// the id is left out on both sides. The arguments travel as text so that the
// router reads them exactly as the page wrote them, and the reply's value is
// the router's own text, so its keys keep their order. Pure text handling,
// tested on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/command_reply.h"

namespace velto {

// Longest call the page's script sends, in UTF-16 code units (JavaScript
// string length). Argument objects above 1 MiB are refused by the router
// anyway; this only keeps a runaway message off the UI thread.
inline constexpr std::size_t max_web_message_chars = std::size_t{4} << 20;

// The text with which calls that do not carry the token are refused.
inline constexpr const char* foreign_caller_text = "only the app's own page may call its commands";

// The answer to calls whose page went away (reload, navigation or a dead
// web process) before their reply.
inline constexpr const char* page_replaced_text = "the page was replaced before the reply arrived";

// Whether the web view matches replies to calls by the call's id.
enum class CallIds {
    required,  // replies travel as messages: a call names its id
    none,      // each message gets its own reply: ids are not used
};

struct WebMessageCall {
    std::optional<Json> id;  // echoed back in the reply
    std::string name;
    std::string args_json;   // the argument object as JSON text
};

// A message that is no call to answer. A caller that named its id (where
// replies are matched by id) is answered with the failure `text`, so that
// its promise settles; without an id (not JSON, not an object, no usable id,
// too long, or a web view that does not use ids) only the web view's own
// answer to the message can say it.
struct WebMessageRefusal {
    std::optional<Json> id;
    std::string text;
};

using ParsedWebMessage = std::variant<WebMessageCall, WebMessageRefusal>;

// Reads one message as posted by the invoke script carrying `token`. `text`
// is UTF-8.
ParsedWebMessage parse_web_message(std::string_view text, std::string_view token, CallIds ids = CallIds::required);

// The reply text for one outcome: {"id":…,"ok":…,"value":<value_json>},
// without "id" when the call had none.
std::string web_message_reply(const std::optional<Json>& id, bool ok, std::string_view value_json);

}  // namespace velto
