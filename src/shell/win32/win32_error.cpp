/*
 * Words Win32 error codes by fetching the system's text, trimming its line ending and converting
 * it to UTF-8.
 */
#include "shell/win32/win32_error.h"

namespace velto::win32 {

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        // Copied so that the trailing line break can be trimmed before the conversion measures the
        // text.
        std::wstring wide(buffer, length);
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) wide.pop_back();
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                            nullptr);
        // Added only after a description, so an unknown code yields just "(error N)".
        text += ' ';
    }
    if (buffer != nullptr) LocalFree(buffer);
    return text + "(error " + std::to_string(code) + ")";
}

// Call this right after the failure, since another API call may overwrite the thread's last error.
std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace velto::win32
