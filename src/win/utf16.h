#pragma once

// UTF-8 (the app's text) <-> UTF-16 (Windows' text, wchar_t), for both
// Windows layers. Plain C++, not the system's converters, so the rules
// below are the same on every Windows release and under Wine.

#include <string>
#include <string_view>

namespace velto::win {

static_assert(sizeof(wchar_t) == 2, "Windows' wchar_t holds UTF-16 code units");

// The UTF-8 the page sends is valid (the JSON reader checks it); should an
// invalid sequence arrive anyway, each bad byte becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// Each unpaired surrogate becomes U+FFFD (a JavaScript string or a device
// name may hold them); everything else is kept.
std::string narrow(std::wstring_view utf16);

}  // namespace velto::win
