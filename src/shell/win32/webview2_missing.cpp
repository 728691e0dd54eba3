#include "shell/win32/webview2_missing.h"

#include <string>

#include <commctrl.h>
#include <shellapi.h>

namespace velto::win32 {
namespace {

HRESULT CALLBACK dialog_callback(HWND window, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED) {
        // The default browser, as if the user had typed the address into Run.
        ShellExecuteW(window, L"open", reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return S_OK;
}

}  // namespace

bool show_webview2_missing_dialog(HWND owner) {
    const std::wstring link = webview2_download_page;
    const std::wstring content =
        L"Could not find the WebView2 Runtime.\n\n"
        L"Make sure it is installed, or download it from <a href=\"" + link + L"\">" + link + L"</a>\n\n"
        L"You may have it installed on another user account, but it is not available for this one.";

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Escape and the close button work too, as in any message box.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    config.pfCallback = &dialog_callback;
    return SUCCEEDED(TaskDialogIndirect(&config, nullptr, nullptr, nullptr));
}

}  // namespace velto::win32
