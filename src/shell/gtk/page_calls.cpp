#include "shell/gtk/page_calls.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "glib/owned.h"

namespace velto::gtk {
namespace {

// Where the token and the handler's name go into the script.
constexpr std::string_view token_mark = "@TOKEN@";
constexpr std::string_view handler_mark = "@HANDLER@";

constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers['@HANDLER@'];
  const post = handler.postMessage.bind(handler);
  const token = '@TOKEN@';
  const text = (e) => String(e && e.message ? e.message : e);
  // Only texts travel: a value the page cannot send as JSON fails in the
  // page's own invoke, at once, instead of being dropped on the way.
  const invoke = (name, args) => {
    if (typeof name !== 'string' || typeof args !== 'string') {
      return Promise.reject('velto.invoke takes a command name and its arguments as JSON text');
    }
    try {
      return post({ token, name, args }).catch((e) => Promise.reject(text(e)));
    } catch (e) {
      return Promise.reject(text(e));
    }
  };
  Object.defineProperty(window, 'velto', {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();)JS";

std::string replace_all(std::string text, std::string_view mark, std::string_view value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

// The text of a string property, or nothing when it is missing or no string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    glib::Object<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    glib::Chars text(jsc_value_to_string(value.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace

std::string new_call_token() {
    std::random_device random;  // the kernel's random source
    std::string token;
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t word = random();
        for (int shift = 28; shift >= 0; shift -= 4) token += digits[(word >> shift) & 0xf];
    }
    return token;
}

std::string invoke_script(std::string_view handler_name, std::string_view token) {
    return replace_all(replace_all(std::string(script_template), handler_mark, handler_name), token_mark, token);
}

std::variant<PageCall, std::string> read_page_call(JSCValue* message, std::string_view token) {
    if (!jsc_value_is_object(message)) return std::string(foreign_caller_text);
    const auto given = string_property(message, "token");
    if (!given || *given != token) return std::string(foreign_caller_text);
    auto name = string_property(message, "name");
    auto args = string_property(message, "args");
    if (!name || !args) return std::string("a call is {token, name, args}, all texts");
    return PageCall{std::move(*name), std::move(*args)};
}

std::string reply_text(bool ok, std::string_view value_json) {
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    text += value_json;
    text += '}';
    return text;
}

}  // namespace velto::gtk
