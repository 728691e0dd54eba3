#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velto {

// Why an argument could not be taken from a call, as the page receives it:
// "invalid args `<key>` for command `<command>`: <reason>".
struct ArgumentError {
    std::string text;
};

// Takes the text argument `key` of `command` from the call's argument
// object (JSON text). Other members of the object are ignored.
Result<std::string, ArgumentError> text_argument(std::string_view args_json, std::string_view key,
                                                 std::string_view command);

}  // namespace velto
