// The page's window.velto.invoke, injected at document start into the top
// frame. Kept apart from the bridge so the benchmarks' bare window can inject
// exactly the same script.
#pragma once

namespace velto::gtk {

// Injected at document start into the top frame. It keeps its own handle on
// the message handler, and turns the tagged reply {ok, value} into a promise
// that resolves with the value or rejects with the value itself (a text for
// every native failure), which a plain error reply could not do.
inline constexpr const char* invoke_script = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.velto;
  const post = handler.postMessage.bind(handler);
  const invoke = (name, args) => {
    let sent;
    try {
      sent = post({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return sent.then((reply) => (reply.ok ? reply.value : Promise.reject(reply.value)));
  };
  Object.defineProperty(window, 'velto', {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();)JS";

}  // namespace velto::gtk
