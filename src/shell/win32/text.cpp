#include "shell/win32/text.h"

#include "platform/runtime_error.h"
#include "win/system_message.h"

namespace velto::win32 {

std::string describe_hresult(HRESULT code) {
    const auto value = static_cast<DWORD>(code);
    return RuntimeError{value, win::system_message(value)}.text();
}

std::string error_text(DWORD code) {
    const std::string text = win::system_message(code);
    return (text.empty() ? text : text + " ") + "(error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace velto::win32
