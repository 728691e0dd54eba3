// Text of Win32 error codes, for error messages.
#pragma once
#include <string>
#include <windows.h>

namespace velto::win32 {

// The system's description of `code` followed by its number, e.g.
// "Access is denied. (error 5)"; the number alone when there is no description.
std::string error_text(DWORD code);
// error_text(GetLastError()).
std::string last_error_text();

}  // namespace velto::win32
