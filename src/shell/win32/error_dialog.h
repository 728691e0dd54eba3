// A fatal error shown where the user sees it: velto.exe is a GUI program,
// whose standard error nobody reads.
#pragma once

#include <string_view>

namespace velto::win32 {

// Shows `message` in a modal task dialog titled "Error" (error icon, OK)
// and returns once it is closed. On the UI thread; needs common controls 6
// (the executable's manifest).
void show_fatal_error_dialog(std::string_view message);

}  // namespace velto::win32
