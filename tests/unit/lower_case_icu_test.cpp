// The lower-casing tables against ICU, which the Linux build has: for every
// code point and for the contexts of the final sigma. The tables are what
// every build ships; this proves they give exactly ICU's results.
#include <string>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/lower_case.h"

namespace velto {
namespace {

std::string icu_lower_case(const std::u32string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                         static_cast<int32_t>(text.size()));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string utf8(const std::u32string& text) {
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()))
        .toUTF8String(out);
    return out;
}

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

TEST(LowerCaseAgainstIcu, SameUnicodeVersion) {
    char version[U_MAX_VERSION_STRING_LENGTH];
    UVersionInfo info;
    u_getUnicodeVersion(info);
    u_versionToString(info, version);
    // ICU drops trailing zero components ("15.0" for 15.0.0): compare major.minor.
    const std::string tables(lower_case_unicode_version());
    const auto major_minor = [](const std::string& v) { return v.substr(0, v.find('.', v.find('.') + 1)); };
    EXPECT_EQ(major_minor(tables), major_minor(version));
}

TEST(LowerCaseAgainstIcu, EveryCodePoint) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar(c)) continue;
        const std::u32string text(1, c);
        const std::string expected = icu_lower_case(text);
        if (lower_case(utf8(text)) != expected && ++mismatches <= 20) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Each code point X between a cased letter and a capital sigma, and after
// them: the two forms the sigma takes there tell apart the three classes
// that Final_Sigma knows (case-ignorable, cased, neither).
TEST(LowerCaseAgainstIcu, FinalSigmaContextsForEveryCodePoint) {
    constexpr char32_t sigma = 0x03A3, alpha = 0x0391;
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar(c)) continue;
        const std::u32string contexts[] = {{alpha, c, sigma}, {alpha, sigma, c}};
        for (const auto& text : contexts) {
            if (lower_case(utf8(text)) != icu_lower_case(text) && ++mismatches <= 20) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c)
                              << (text[1] == c ? " before" : " after") << " the sigma";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velto
