#include "shell/win32/error_dialog.h"

#include <string>

#include <windows.h>

#include <commctrl.h>

#include "shell/win32/text.h"

namespace velto::win32 {

void show_fatal_error_dialog(std::string_view message) {
    const std::wstring content = widen(message);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    // Escape and the close button work too, as in any message box.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";  // as the missing-runtime box
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = L"velto cannot start";
    config.pszContent = content.c_str();
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace velto::win32
