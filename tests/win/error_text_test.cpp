// The system's words for an error code, and the two forms the Windows layers
// put them in: the shell's (describe_hresult, error_text) and the device
// runtime's (a RuntimeError's text), with and without a description.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/winrt/winrt_support.h"
#include "shell/win32/text.h"
#include "win/system_message.h"

namespace velto::win {
namespace {

struct ErrorCase {
    DWORD code;
    const char* message;  // the system's words, as Wine has them
    const char* hresult_text;
};

// Codes with the customer bit set are nobody's: no system has words for them.
constexpr ErrorCase hresult_cases[] = {
    {0x80070490, "Element not found.", "Element not found. (0x80070490)"},
    {0x8007048F, "The device is not connected.", "The device is not connected. (0x8007048F)"},
    {0xE0001234, "", "0xE0001234"},
    {0x2000ABCD, "", "0x2000ABCD"},
};

TEST(ErrorTextTest, BothLayersGiveTheSystemsWordsAndTheCode) {
    for (const ErrorCase& c : hresult_cases) {
        SCOPED_TRACE(c.hresult_text);
        EXPECT_EQ(system_message(c.code), c.message) << "not the system's words without their line break";
        const auto code = static_cast<HRESULT>(c.code);
        EXPECT_EQ(win32::describe_hresult(code), c.hresult_text);
        EXPECT_EQ(winrt::error_from(code).text(), c.hresult_text);
        EXPECT_EQ(winrt::error_from(code).code, c.code);
    }
}

TEST(ErrorTextTest, TheShellGivesAWin32CodeInDecimal) {
    EXPECT_EQ(win32::error_text(ERROR_NOT_FOUND), "Element not found. (error 1168)");
    EXPECT_EQ(win32::error_text(0x20001234), "(error 536875572)");
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(win32::last_error_text(), "The device is not connected. (error 1167)");
}

// The system's own texts end with a line break (and some with blanks);
// none of that reaches a form.
TEST(ErrorTextTest, NoMessageEndsWithWhiteSpace) {
    int described = 0;
    for (DWORD code = 0; code < 2000; ++code) {
        const std::string text = system_message(code);
        if (text.empty()) continue;
        ++described;
        ASSERT_EQ(std::string(" \t\r\n\v\f").find(text.back()), std::string::npos) << code << ": " << text;
    }
    EXPECT_GT(described, 100) << "the system has hardly any texts";
}

}  // namespace
}  // namespace velto::win
