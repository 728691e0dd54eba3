// The page's window.velto.invoke(name, argsJson), injected at document start
// into the top frame of the app's own pages by every shell. The contract is
// written once; only the way a call reaches the native side differs per web
// view. JSON text travels both ways, so a reply reaches the page exactly as
// the router wrote it (key order included) and arguments the page could not
// write as JSON never leave it:
//   invoke(name, argsJson) -> Promise of the reply text {"ok":…,"value":…}
//   (extra keys allowed), rejected with a text when the call cannot be made.
// The page's own invoke (page/src/bridge.ts) parses the reply.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Name of the WebKit script message handler behind the script.
inline constexpr const char* bridge_handler_name = "velto";

enum class BridgeTransport {
    // WebKitGTK: the reply-style script message handler "velto"; a call is
    // posted as the object {token, name, args} and the post's promise
    // resolves with the reply text.
    webkit_reply_handler,
    // WebView2: chrome.webview web messages. A call goes out as the JSON text
    // {"id","token","name","args"}; its reply comes back as the JSON text
    // {"id","ok","value"} (see web_messages.h).
    webview2_web_messages,
};

// A fresh unguessable call token (128 random bits as hex). Only the injected
// script knows it, so a call without it did not come from there.
std::string new_call_token();

// The script for `transport`, carrying `token` in every call.
std::string invoke_script(BridgeTransport transport, std::string_view token);

// The reply text for one outcome: {"ok":…,"value":…} around `value_json`.
std::string reply_text(bool ok, std::string_view value_json);

// The text with which calls that do not carry the token are refused.
inline constexpr const char* foreign_caller_text = "only the app's own page may call its commands";

// The answer to calls whose page went away (reload, navigation or a dead
// web process) before their reply.
inline constexpr const char* page_replaced_text = "the page was replaced before the reply arrived";

}  // namespace velto
