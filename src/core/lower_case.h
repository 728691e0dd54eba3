#pragma once

#include <string>
#include <string_view>

namespace velto {

// Unicode default lower-casing of UTF-8 text: full mappings (U+0130 becomes
// "i\u0307"), the Final_Sigma rule, no language tailoring. Ill-formed UTF-8
// becomes U+FFFD, one per maximal ill-formed subsequence. Built from tables
// of the Unicode Character Database, so every platform gives the same result
// without a system library.
std::string lower_case(std::string_view utf8);

// The Unicode version of those tables, e.g. "15.0.0".
std::string_view lower_case_unicode_version();

}  // namespace velto
