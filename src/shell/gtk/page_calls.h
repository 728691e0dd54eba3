// The wire format between the page's window.velto.invoke and the native
// side, shared by the bridge and the benchmarks' bare window. JSON text both
// ways, so the page receives a reply exactly as the router wrote it (key
// order included) and a call whose arguments are not JSON never leaves the
// page:
//   page -> native  {token, name, args}: three texts, args the argument
//                   object as JSON text
//   native -> page  one text: {"ok":<true|false>,"value":<the reply's JSON>}
// The page's invoke (page/src/bridge.ts) parses the reply.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <webkit2/webkit2.h>

namespace velto::gtk {

// A fresh unguessable call token (128 random bits as hex).
std::string new_call_token();

// The script that defines window.velto.invoke(name, argsJson) in a page: it
// posts {token, name, args} to the handler `handler_name` and resolves with
// the reply text, or rejects with a text. Injected at document start into
// the top frame of the app's own pages only, so no other frame and no other
// script world holds `token`: a post without it did not come from here.
std::string invoke_script(std::string_view handler_name, std::string_view token);

struct PageCall {
    std::string name;
    std::string args_json;
};

// Reads a posted call; a text saying why when it is not one from
// invoke_script(…, token).
std::variant<PageCall, std::string> read_page_call(JSCValue* message, std::string_view token);

// The reply text for one outcome: {"ok":…,"value":…} around `value_json`.
std::string reply_text(bool ok, std::string_view value_json);

// The text with which posts that do not carry the token are refused.
inline constexpr const char* foreign_caller_text = "only the app's own page may call its commands";

}  // namespace velto::gtk
