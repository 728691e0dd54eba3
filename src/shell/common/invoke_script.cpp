#include "shell/common/invoke_script.h"

#include <cstdint>
#include <random>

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

std::string invoke_script(std::string_view transport, std::string_view token) {
    std::string script(head);
    script.append(transport);
    script.append(tail);
    return replace(std::move(script), "@TOKEN@", token);
}

}  // namespace velto
