/*
 * Turns a value posted by page script into a PageCall, or into a text saying why it is none. The
 * token is compared before name and args are read, so a caller without it gets only the fixed
 * foreign-caller text.
 */
#include "shell/gtk/page_calls.h"

#include <optional>

#include "app/invoke_script.h"
#include "glib/owned.h"

namespace velto::gtk {
namespace {

// The text of a string property, or nothing when it is missing or no string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    glib::Object<JSCValue> value(jsc_value_object_get_property(object, name));
    // A missing property comes back as JavaScript undefined, not null, so the string test covers
    // it; numbers are refused, not converted.
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    glib::Chars text(jsc_value_to_string(value.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace

std::variant<PageCall, std::string> read_page_call(JSCValue* message, std::string_view token) {
    if (!jsc_value_is_object(message)) return std::string(foreign_caller_text);
    const auto given = string_property(message, "token");
    if (!given || *given != token) return std::string(foreign_caller_text);
    auto name = string_property(message, "name");
    auto args = string_property(message, "args");
    if (!name || !args) return std::string("a call is {token, name, args}, all texts");
    return PageCall{std::move(*name), std::move(*args)};
}

}  // namespace velto::gtk
