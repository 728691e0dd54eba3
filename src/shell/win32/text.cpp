/*
 * Converts text between UTF-8 and UTF-16 and words system error codes for messages. The
 * conversions call the Windows API twice, first to measure and then to fill a string of that size.
 * The error functions share one lookup, whose UTF-16 answer goes through the same conversion
 * before the code is appended.
 */
#include "shell/win32/text.h"

#include <cstdio>

namespace velto::win32 {

std::wstring widen(std::string_view utf8) {
    // The API treats a length of zero as an error, so empty input is answered here.
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // The length was passed explicitly, so it counts no terminator: the two bytes of "é" give one
    // wide character.
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // Lone surrogates become U+FFFD, as a JavaScript string may hold them.
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

namespace {

// The system's description of `code` without its line break; empty when the
// system has none.
std::string system_message(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0 && message != nullptr) {
        text = narrow(std::wstring_view(message, length));
        // System messages usually end in "\r\n", which would split the line before the appended
        // code.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
    }
    // The system allocated this buffer; LocalFree accepts null, so a failed lookup needs no
    // branch.
    LocalFree(message);
    return text;
}

}  // namespace

std::string describe_hresult(HRESULT code) {
    // "0x" plus eight digits and the terminator take 11 of the 16 characters.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const std::string text = system_message(static_cast<DWORD>(code));
    return text.empty() ? std::string(hex) : text + " (" + hex + ")";
}

std::string error_text(DWORD code) {
    const std::string text = system_message(code);
    return (text.empty() ? text : text + " ") + "(error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace velto::win32
