#pragma once

// Owners for the Windows handles velto holds, each released by the handle's
// own function when its owner goes (COM references: com_ref.h). Move-only;
// a moved-from owner holds nothing.
//
//   win::Window window(CreateWindowExW(...));
//   win::HString text;  some_call(text.put());

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <winstring.h>

#include <utility>

namespace velto::win {

template <class T, auto Release>
class Owned {
public:
    Owned() = default;
    // Takes over `handle` (null: nothing).
    explicit Owned(T handle) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(other.detach()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.detach());
        return *this;
    }
    ~Owned() { reset(); }

    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != T{}; }
    // For an out parameter: releases what it holds first.
    T* put() {
        reset();
        return &handle_;
    }
    // Gives the handle up without releasing it.
    T detach() { return std::exchange(handle_, T{}); }
    // Releases what it holds and takes over `handle`.
    void reset(T handle = T{}) {
        const T old = std::exchange(handle_, handle);
        if (old != T{}) Release(old);
    }

private:
    T handle_{};
};

using Window = Owned<HWND, &DestroyWindow>;
using Icon = Owned<HICON, &DestroyIcon>;
using Menu = Owned<HMENU, &DestroyMenu>;
// A kernel object that is null when absent (an event, a thread); not for the
// calls that report failure with INVALID_HANDLE_VALUE.
using Handle = Owned<HANDLE, &CloseHandle>;
using HString = Owned<HSTRING, &WindowsDeleteString>;
using BString = Owned<BSTR, &SysFreeString>;
// Memory FormatMessage allocated (FORMAT_MESSAGE_ALLOCATE_BUFFER).
using LocalText = Owned<wchar_t*, &LocalFree>;

// A string a COM call allocated with CoTaskMemAlloc. Reads as the empty text
// while it holds none.
class CoString {
public:
    wchar_t** put() { return text_.put(); }
    const wchar_t* get() const { return text_ ? text_.get() : L""; }

private:
    Owned<wchar_t*, &CoTaskMemFree> text_;
};

}  // namespace velto::win
