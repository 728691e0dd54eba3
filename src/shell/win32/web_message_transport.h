// The invoke script's transport on WebView2: chrome.webview web messages. A
// call goes out as the JSON text {"id","token","name","args"}; its reply
// comes back as a web message, the JSON text {"id","ok","value"}, matched by
// the id. Plain text, no Windows header: the script tests print it too.
#pragma once

#include <string>
#include <string_view>

#include "shell/common/web_messages.h"

namespace velto::win32 {

// Ids carry a random tag per document, so a reply meant for a page that was
// replaced can never settle a call of its successor.
inline std::string web_message_transport() {
    constexpr std::string_view before_limit = R"JS((() => {
    const webview = window.chrome.webview;
    const post = webview.postMessage.bind(webview);
    const tag = Math.random().toString(36).slice(2) + '.';
    const pending = Object.create(null);
    let next = 0;
    webview.addEventListener('message', (event) => {
      const data = event.data;
      if (typeof data !== 'string') return;
      let id;
      try {
        id = parse(data).id;
      } catch (e) {
        return;
      }
      if (typeof id !== 'string') return;
      const settle = pending[id];
      if (settle === undefined) return;
      delete pending[id];
      settle(data);
    });
    const limit = )JS";
    constexpr std::string_view after_limit = R"JS(;
    return (name, args) => {
      next += 1;
      const id = tag + next;
      const text = message(id, name, args);
      if (text.length > limit) throw 'the call is larger than ' + limit + ' characters';
      return new NativePromise((resolve) => {
        pending[id] = resolve;
        post(text);
      });
    };
  })())JS";
    std::string transport(before_limit);
    transport += std::to_string(max_web_message_chars);
    transport += after_limit;
    return transport;
}

}  // namespace velto::win32
