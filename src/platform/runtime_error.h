#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace velto {

// A failed system call: the platform's description (may be empty) and its
// 32-bit status code. text() is the form the user sees.
struct RuntimeError {
    std::uint32_t code = 0;
    std::string description;

    // "description (0x8007001F)", or "0x8007001F" alone when there is no
    // description. Trailing blanks, tabs, CR, LF, VT and FF are cut first.
    std::string text() const;
};

// The device runtime's calls fail with a RuntimeError, so that is the error
// type of a Result wherever this header is seen: Result<std::string> is
// Result<std::string, RuntimeError>.
template <class T, class E = RuntimeError>
class Result;

}  // namespace velto
