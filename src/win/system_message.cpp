/*
 * Asks Windows for an error code's text and returns it trimmed, as UTF-8.
 */
#include "win/system_message.h"

#include "win/handles.h"
#include "win/utf16.h"

namespace velto::win {

std::string system_message(DWORD code) {
    LocalText buffer;
    // With ALLOCATE_BUFFER the argument is really a wchar_t**, hence the cast; LocalText frees the
    // buffer.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    if (length == 0 || !buffer) return {};
    std::string text = narrow(std::wstring_view(buffer.get(), length));
    const std::size_t end = text.find_last_not_of(" \t\r\n\v\f");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace velto::win
