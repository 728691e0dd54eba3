#pragma once

// UTF-8 <-> UTF-16 for the texts that cross the Windows Runtime boundary.
// Plain C++ (no Windows header) so the rules are testable everywhere.

#include <string>
#include <string_view>

namespace velto::winrt {

// Each unpaired surrogate becomes U+FFFD; everything else is kept.
std::string to_utf8(std::u16string_view text);

// The UTF-8 the page sends is valid (the JSON reader checks it); should an
// invalid sequence arrive anyway, each bad byte becomes U+FFFD.
std::u16string to_utf16(std::string_view text);

}  // namespace velto::winrt
