#pragma once

// The system's own words for an error code, for both Windows layers (which
// put the code beside them in their own forms).

#include <windows.h>

#include <string>

namespace velto::win {

// The system's description of `code` (a Win32 error code or an HRESULT) in
// UTF-8 without the line break and blanks it ends with; empty when the
// system has no text for it.
std::string system_message(DWORD code);

}  // namespace velto::win
