/*
 * Extracts text from a JavaScript value, checking the type first because jsc_value_to_string would
 * also convert numbers and objects.
 */
#include "shell/gtk/script_message.h"

#include "glib/owned.h"

namespace velto::gtk {

std::optional<std::string> script_message_text(JSCValue* message) {
    if (!jsc_value_is_string(message)) return std::nullopt;
    glib::Chars text(jsc_value_to_string(message));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace velto::gtk
