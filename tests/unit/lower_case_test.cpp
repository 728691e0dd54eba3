#include <string>

#include <gtest/gtest.h>

#include "core/lower_case.h"

namespace velto {
namespace {

struct LowerCase {
    std::string in;
    std::string out;
};

// The same table runs in every build: Linux, and Windows under Wine.
TEST(LowerCase, FullDefaultMappingWithoutTailoring) {
    const LowerCase cases[] = {
        {"", ""},
        {"MacBook PRO 15", "macbook pro 15"},
        {"IPHONE", "iphone"},                              // no Turkish dotless i
        {"\u0130PAD", "i\u0307pad"},                       // full mapping: two code points
        {"MACBOO\u212A", "macbook"},                       // Kelvin sign to ASCII k
        {"\uFF30\uFF28\uFF2F\uFF2E\uFF25", "\uFF50\uFF48\uFF4F\uFF4E\uFF45"},  // full-width stays full-width
        {"\u00C9CRAN \u00C0 C\u00D4T\u00C9", "\u00E9cran \u00E0 c\u00F4t\u00E9"},
        {"\u0410\u041D\u0414\u0420\u041E\u0418\u0414", "\u0430\u043D\u0434\u0440\u043E\u0438\u0434"},
        {"\U00010400\U00010401", "\U00010428\U00010429"},  // Deseret, outside the BMP
        {"\u01C5", "\u01C6"},                              // title-case digraph
        {"\u1E9E", "\u00DF"},                              // capital sharp s
        {"\u2160\u24B6", "\u2170\u24D0"},                  // Roman numeral, circled letter
        {"\u00DF\u0149", "\u00DF\u0149"},                  // no lower-case mapping: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower_case(c.in), c.out) << c.in;
    }
}

TEST(LowerCase, CapitalSigmaTakesTheFinalFormAtTheEndOfAWord) {
    const LowerCase cases[] = {
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},          // word end
        {"\u039F\u0394\u039F\u03A3 X", "\u03BF\u03B4\u03BF\u03C2 x"},       // before a space
        {"\u03A3\u0391", "\u03C3\u03B1"},                                   // word start
        {"\u03A3", "\u03C3"},                                               // alone: nothing cased before
        {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},                       // inside a word
        {"\u0391\u03A3\u0301", "\u03B1\u03C2\u0301"},                       // case-ignorable after, then end
        {"\u0391\u0301\u03A3", "\u03B1\u0301\u03C2"},                       // case-ignorable between
        {"\u0391'\u03A3'\u0391", "\u03B1'\u03C3'\u03B1"},                   // apostrophes are ignorable
        {"\u0391.\u03A3", "\u03B1.\u03C2"},                                 // full stop is ignorable too
        {"\u0391 \u03A3", "\u03B1 \u03C3"},                                 // a space is not
        {"1\u03A3", "1\u03C3"},                                             // digits are not cased
        {"\u03A3\u03A3", "\u03C3\u03C2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower_case(c.in), c.out) << c.in;
    }
}

TEST(LowerCase, IllFormedUtf8BecomesReplacementCharacters) {
    const LowerCase cases[] = {
        {"\xff" "A", "\uFFFD" "a"},
        {"A\xc3", "a\uFFFD"},                    // truncated at the end
        {"\xe0\x80" "A", "\uFFFD\uFFFD" "a"},    // E0 80 is no prefix of a well-formed sequence
        {"\xf0\x90\x80" "A", "\uFFFD" "a"},      // one maximal prefix, one replacement
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // over-long form
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower_case(c.in), c.out) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace velto
