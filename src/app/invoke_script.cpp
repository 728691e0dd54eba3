#include "app/invoke_script.h"

#include <cstdint>
#include <random>

#include "app/web_messages.h"

namespace velto {
namespace {

// `send` is the transport: it takes {token, name, args} and returns a
// promise of the reply text, or throws when the call cannot be sent.
constexpr std::string_view head = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const token = '@TOKEN@';
  const text = (e) => String(e && e.message ? e.message : e);
  const send = )JS";

// Only texts travel: a value the page cannot send as JSON fails in the
// page's own invoke, at once, instead of being dropped on the way.
constexpr std::string_view tail = R"JS(;
  const invoke = (name, args) => {
    if (typeof name !== 'string' || typeof args !== 'string') {
      return Promise.reject('velto.invoke takes a command name and its arguments as JSON text');
    }
    try {
      return send({ token, name, args }).catch((e) => Promise.reject(text(e)));
    } catch (e) {
      return Promise.reject(text(e));
    }
  };
  Object.defineProperty(window, 'velto', {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();)JS";

// Keeps its own handle on the handler, so the page cannot swap it later.
constexpr std::string_view webkit_transport = R"JS((() => {
    const handler = window.webkit.messageHandlers['velto'];
    const post = handler.postMessage.bind(handler);
    return (call) => post(call);
  })())JS";

// Ids carry a random tag per document, so a reply meant for a page that was
// replaced can never settle a call of its successor.
constexpr std::string_view webview2_transport = R"JS((() => {
    const webview = window.chrome.webview;
    const post = webview.postMessage.bind(webview);
    const tag = Math.random().toString(36).slice(2) + '.';
    const pending = new Map();
    let next = 0;
    webview.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') return;
      let id;
      try {
        id = JSON.parse(event.data).id;
      } catch (e) {
        return;
      }
      const settle = pending.get(id);
      if (settle === undefined) return;
      pending.delete(id);
      settle(event.data);
    });
    const limit = @LIMIT@;
    return (call) => {
      const id = tag + String(++next);
      const message = JSON.stringify({ id, token: call.token, name: call.name, args: call.args });
      if (message.length > limit) throw new RangeError('the call is larger than ' + limit + ' characters');
      return new Promise((resolve) => {
        pending.set(id, resolve);
        post(message);
      });
    };
  })())JS";

std::string replace(std::string text, std::string_view mark, std::string_view value) {
    const auto at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
}

}  // namespace

std::string new_call_token() {
    std::random_device random;  // the system's random source
    std::string token;
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t word = random();
        for (int shift = 28; shift >= 0; shift -= 4) token += digits[(word >> shift) & 0xf];
    }
    return token;
}

std::string invoke_script(BridgeTransport transport, std::string_view token) {
    std::string script(head);
    switch (transport) {
    case BridgeTransport::webkit_reply_handler:
        script.append(webkit_transport);
        break;
    case BridgeTransport::webview2_web_messages:
        script.append(replace(std::string(webview2_transport), "@LIMIT@", std::to_string(max_web_message_chars)));
        break;
    }
    script.append(tail);
    return replace(std::move(script), "@TOKEN@", token);
}

std::string reply_text(bool ok, std::string_view value_json) {
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    text += value_json;
    text += '}';
    return text;
}

}  // namespace velto
