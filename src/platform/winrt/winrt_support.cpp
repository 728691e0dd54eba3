/*
 * Wraps the Windows string and error functions for the runtime code. Text passes through the
 * UTF-16 converters with its length given, never by searching for a NUL. Errors become a
 * RuntimeError whose description comes from the thread's error information or else from the
 * system's message table, so error_from must run before another call on that thread can replace
 * the information.
 */
#include "platform/winrt/winrt_support.h"

#include <oleauto.h>

#include "platform/winrt/utf16.h"
#include "restrictederrorinfo.h"

// C linkage keeps the name unmangled, so it links to the system's function.
extern "C" HRESULT WINAPI GetRestrictedErrorInfo(IRestrictedErrorInfo** info);

namespace velto::winrt {

HString& HString::operator=(HString&& other) noexcept {
    // Without this test a self-move would delete the string it is meant to keep.
    if (this != &other) {
        reset();
        h_ = other.h_;
        other.h_ = nullptr;
    }
    return *this;
}

void HString::reset() {
    if (h_) WindowsDeleteString(h_);
    h_ = nullptr;
}

Result<HString> HString::from_utf8(std::string_view text) {
    const std::u16string wide = to_utf16(text);
    HString out;
    const HRESULT hr = WindowsCreateString(reinterpret_cast<const wchar_t*>(wide.data()),
                                           static_cast<UINT32>(wide.size()), out.put());
    if (FAILED(hr)) return error_from(hr);
    return out;
}

std::string HString::utf8() const {
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(h_, &length);
    // A null HSTRING is the empty string: the raw buffer then has length 0.
    return to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(raw), length));
}

namespace {

std::string bstr_utf8(BSTR text) {
    if (!text) return {};
    return to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

// The description a failing call left in this thread's error information,
// when it belongs to `code`. Taking it clears it, as it should.
std::string restricted_description(HRESULT code) {
    IRestrictedErrorInfo* info = nullptr;
    // S_FALSE, a success code, means there is no information, so FAILED would not be enough.
    if (GetRestrictedErrorInfo(&info) != S_OK || !info) return {};
    BSTR description = nullptr;
    BSTR restricted = nullptr;
    BSTR capability = nullptr;
    HRESULT stored = S_OK;
    std::string out;
    // Information left by an earlier failure carries another code and must not describe this one.
    if (SUCCEEDED(info->GetErrorDetails(&description, &stored, &restricted, &capability)) && stored == code) {
        out = bstr_utf8(restricted);
        if (out.empty()) out = bstr_utf8(description);
    }
    SysFreeString(description);
    SysFreeString(restricted);
    SysFreeString(capability);
    info->Release();
    return out;
}

}  // namespace

std::string system_message(HRESULT code) {
    wchar_t* buffer = nullptr;
    // Inserts are ignored because no arguments are passed; placeholders such as %1 stay in the
    // text. A trailing line break stays too, and RuntimeError::text() cuts it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string out;
    if (length > 0 && buffer) out = to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    if (buffer) LocalFree(buffer);
    return out;
}

RuntimeError error_from(HRESULT code) {
    std::string description = restricted_description(code);
    if (description.empty()) description = system_message(code);
    return RuntimeError{static_cast<std::uint32_t>(code), std::move(description)};
}

}  // namespace velto::winrt
