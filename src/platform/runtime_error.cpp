/*
 * Formats a failure for the user, cutting trailing whitespace first so that a description ending
 * in CR LF keeps its code on the same line.
 */
#include "platform/runtime_error.h"

#include <cstdio>

namespace velto {

std::string RuntimeError::text() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));

    std::string_view trimmed = description;
    while (!trimmed.empty()) {
        const char last = trimmed.back();
        if (last != ' ' && last != '\t' && last != '\r' && last != '\n' && last != '\v' && last != '\f') break;
        trimmed.remove_suffix(1);
    }
    // A description of only blanks also gives the bare code.
    if (trimmed.empty()) return code_text;
    std::string out(trimmed);
    out += " (";
    out += code_text;
    out += ')';
    return out;
}

}  // namespace velto
