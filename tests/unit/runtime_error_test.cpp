/*
 * Checks the text form of an error in a table: only trailing white space is cut, and the code is
 * padded to eight hex digits, as 0x1 gives 0x00000001.
 */
#include <gtest/gtest.h>

#include "platform/runtime_error.h"

namespace velto {
namespace {

// A description that is empty after trimming leaves the bare code, without parentheses.
TEST(RuntimeError, TextIsTrimmedDescriptionAndUpperCaseHexCode) {
    const struct {
        RuntimeError error;
        const char* text;
    } cases[] = {
        {{0x80070490, "Element not found."}, "Element not found. (0x80070490)"},
        {{0x8000000B, "Operation failed \t\r\n\v\f "}, "Operation failed (0x8000000B)"},
        {{0x8007001F, ""}, "0x8007001F"},
        {{0x8007001F, " \r\n"}, "0x8007001F"},
        {{0x1, "  leading kept"}, "  leading kept (0x00000001)"},
        {{0xDEADBEEF, "x"}, "x (0xDEADBEEF)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace velto
