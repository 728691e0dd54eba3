// What the page posted to a script message handler, as text.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace velto::gtk {

// The text of a posted message; nothing when it was not a text.
std::optional<std::string> script_message_text(JSCValue* message);

}  // namespace velto::gtk
