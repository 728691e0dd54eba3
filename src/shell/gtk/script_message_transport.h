// The invoke script's transport on WebKitGTK: a reply-style script message
// handler. A call is posted as its JSON text (without an id) and the post's
// promise resolves with the reply text. Plain text, no GTK: the script tests
// print it too. The handler is visible to every script of the document, but
// only the invoke script knows the token that makes a call of a message.
#pragma once

#include <string_view>

namespace velto::gtk {

// Name of the WebKit script message handler behind the script.
inline constexpr const char* bridge_handler_name = "velto";

// Keeps its own handle on the handler, so the page cannot swap it later.
inline constexpr std::string_view script_message_transport = R"JS((() => {
    const handler = window.webkit.messageHandlers['velto'];
    const post = handler.postMessage.bind(handler);
    return (name, args) => post(message(undefined, name, args));
  })())JS";

}  // namespace velto::gtk
