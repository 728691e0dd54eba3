// UTF-8 (the app's text) and UTF-16 (Windows' text) conversions, and the
// system's description of an error code, in the shell's forms.
#pragma once

#include <windows.h>

#include <string>

#include "win/utf16.h"

namespace velto::win32 {

using win::narrow;
using win::widen;

// "<the system's description> (0x8007XXXX)", or the code alone when the
// system has no description for it: the device runtime's error form.
std::string describe_hresult(HRESULT code);

// The same for a Win32 error code: "Access is denied. (error 5)".
std::string error_text(DWORD code);

// error_text(GetLastError()).
std::string last_error_text();

}  // namespace velto::win32
