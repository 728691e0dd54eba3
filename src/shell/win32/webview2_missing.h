// The box shown when no WebView2 runtime can be found for this user.
#pragma once
#include <windows.h>

namespace velto::win32 {

// Where the dialog's link leads: Microsoft's WebView2 download page.
inline constexpr wchar_t webview2_download_page[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Shows the modal task dialog ("Error", error icon, OK) that says the
// runtime is missing and links to the download page; a click on the link
// opens it in the default browser. Returns when the dialog is closed.
// Needs common controls 6 (the executable's manifest). Returns false when
// the dialog could not be shown at all.
bool show_webview2_missing_dialog(HWND owner);

}  // namespace velto::win32
