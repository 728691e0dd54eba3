#include "shell/common/invoke_script.h"

#include <cstdint>
#include <random>

namespace velto {
namespace {

// Nothing here is looked up on a global or a prototype once the script has
// run: the names below are taken now, while no other script exists.
constexpr std::string_view head = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const token = '@TOKEN@';
  const { apply, defineProperty, deleteProperty } = Reflect;
  const { stringify, parse } = JSON;
  const NativePromise = Promise;
  const then = Promise.prototype.then;
  const NativeString = String;
  const isError = (e) => e !== null && typeof e === 'object' && typeof e.message === 'string';
  const text = (e) => (isError(e) ? e.message : NativeString(e));
  const rejected = (reason) => new NativePromise((resolve, reject) => reject(reason));
  // Strings only: stringify reads no property of a string.
  const message = (id, name, args) =>
    '{' + (id === undefined ? '' : '"id":' + stringify(id) + ',') + '"token":' + stringify(token) +
    ',"name":' + stringify(name) + ',"args":' + stringify(args) + '}';
  const send = )JS";

// Only texts travel: a value the page cannot send as JSON fails in the
// page's own invoke, at once, instead of being dropped on the way.
constexpr std::string_view tail = R"JS(;
  const invoke = (name, args) => {
    if (typeof name !== 'string' || typeof args !== 'string') {
      return rejected('velto.invoke takes a command name and its arguments as JSON text');
    }
    try {
      const sent = send(name, args);
      return new NativePromise((resolve, reject) => apply(then, sent, [resolve, (e) => reject(text(e))]));
    } catch (e) {
      return rejected(text(e));
    }
  };
  let claimed = false;
  const claim = () => {
    if (claimed) return undefined;
    claimed = true;
    deleteProperty(window, 'velto');
    return invoke;
  };
  defineProperty(window, 'velto', {
    value: Object.freeze({ __proto__: null, claim }), enumerable: false, configurable: true, writable: false,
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
