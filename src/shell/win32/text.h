// UTF-8 (the app's text) and UTF-16 (Windows' text) conversions, and the
// system's description of an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace velto::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "<the system's description> (0x8007XXXX)", or the code alone when the
// system has no description for it.
std::string describe_hresult(HRESULT code);

// The same for a Win32 error code: "Access is denied. (error 5)".
std::string error_text(DWORD code);

// error_text(GetLastError()).
std::string last_error_text();

}  // namespace velto::win32
