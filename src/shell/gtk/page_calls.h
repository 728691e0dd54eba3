// Reads the calls that the injected invoke script (app/invoke_script.h)
// posts to the WebKit script message handler: {token, name, args}, three
// texts, args the argument object as JSON text.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <webkit2/webkit2.h>

namespace velto::gtk {

struct PageCall {
    std::string name;
    std::string args_json;
};

// Reads a posted call; a text saying why when it is not one from the script
// that carries `token`.
std::variant<PageCall, std::string> read_page_call(JSCValue* message, std::string_view token);

}  // namespace velto::gtk
