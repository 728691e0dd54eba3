// UTF-8 <-> UTF-16 as both Windows layers convert: unpaired surrogates and
// bad bytes become U+FFFD, every scalar value goes there and back.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/utf16.h"

namespace velto::win {
namespace {

// Tests narrow and widen against fixed tables, the system's converter and each other. In the
// tables each TextCase pairs one text in both encodings, and the test converts one member and
// expects the other. The exhaustive test joins the scalar values from U+0001 up into one string,
// narrows it, compares that with system_utf8 and widens it back.
struct TextCase {
    std::wstring utf16;
    std::string utf8;
};

TEST(Utf16Test, NarrowReplacesEachUnpairedSurrogate) {
    // A high surrogate followed by another is replaced alone: in D800 D800 DC00 the second still
    // pairs with DC00 and gives U+10000. The last row is built by count because a literal would
    // end at its NUL.
    const std::vector<TextCase> cases{
        {L"", ""},
        {L"Pixel 8", "Pixel 8"},
        {L"Zo\u00EB \u6F22", "Zo\xC3\xAB \xE6\xBC\xA2"},
        {L"\xD83C\xDFA7", "\xF0\x9F\x8E\xA7"},
        {L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        {L"a\xD800", "a\xEF\xBF\xBD"},
        {L"\xDC00z", "\xEF\xBF\xBDz"},
        {L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {L"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {std::wstring(1, L'\0') + L"x", std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(narrow(c.utf16), c.utf8);
}

TEST(Utf16Test, WidenReplacesEachBadByte) {
    // Each byte of a bad sequence gets its own U+FFFD, so ED A0 80 gives three.
    const std::vector<TextCase> cases{
        {L"Zo\u00EB \xD83C\xDFA7", "Zo\xC3\xAB \xF0\x9F\x8E\xA7"},
        {L"", ""},
        // Invalid input (which the JSON reader never lets through) still converts.
        {L"a\xFFFD" L"b", "a\xFF" "b"},
        {L"\xFFFD\xFFFD\xFFFD", "\xED\xA0\x80"},  // an encoded surrogate
        {L"\xFFFD\xFFFD", "\xC0\xAF"},            // an over-long form
        {L"\xFFFD\xFFFD", "\xE2\x82"},            // cut short
        {L"\xFFFD\xFFFD\xFFFD\xFFFD", "\xF4\x90\x80\x80"},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(widen(c.utf8), c.utf16) << c.utf8;
}

// The system's converter, as the oracle for valid text.
std::string system_utf8(const std::wstring& text) {
    // With an explicit size no terminator is counted, so length is exact.
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

TEST(Utf16Test, EveryScalarValueGoesThereAndBackAsTheSystemConvertsIt) {
    std::wstring all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            all += static_cast<wchar_t>(c);
        } else {
            // U+1F3A7 less 0x10000 is 0xF3A7: the top bits 0x3C give D83C, the low ten 0x3A7 give
            // DFA7.
            all += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            all += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    const std::string utf8 = narrow(all);
    // A failing EXPECT_EQ would print both huge strings.
    EXPECT_TRUE(utf8 == system_utf8(all)) << "differs from WideCharToMultiByte";
    EXPECT_TRUE(widen(utf8) == all) << "does not come back";
}

TEST(Utf16Test, EveryLoneSurrogateBecomesOneReplacementCharacter) {
    for (wchar_t u = 0xD800; u <= 0xDFFF; ++u) {
        const std::wstring text = std::wstring(L"a") + u + L"b";
        // The literal is split because \xBDb would be read as one longer hex escape.
        ASSERT_EQ(narrow(text), "a\xEF\xBF\xBD" "b") << std::hex << static_cast<unsigned>(u);
        ASSERT_EQ(widen(narrow(text)), L"a\xFFFD" L"b");
    }
}

}  // namespace
}  // namespace velto::win
