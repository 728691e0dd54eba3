// WebView2's own header, made usable with mingw-w64: __uuidof for its
// interfaces (generated from the header), COM owners, and handler objects
// built from lambdas.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

#include <WebView2.h>

#include <webview2_uuids.h>  // generated from WebView2.h (tools/webview2-uuids)

#include "win/com_ref.h"

namespace velto::win32 {

using win::ComRef;

namespace detail {

template <class Interface, class Fn, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(Fn fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    Fn fn_;
    std::atomic<ULONG> refs_{1};
};

template <class Interface, class Fn, class Method>
struct HandlerFor;

template <class Interface, class Fn, class Base, class... Args>
struct HandlerFor<Interface, Fn, HRESULT (Base::*)(Args...)> {
    using type = Handler<Interface, Fn, Args...>;
};

}  // namespace detail

// A COM handler of type `Interface` (one of WebView2's ...Handler
// interfaces) whose Invoke calls `fn` with the same arguments.
template <class Interface, class Fn>
ComRef<Interface> make_handler(Fn fn) {
    using Impl = typename detail::HandlerFor<Interface, Fn, decltype(&Interface::Invoke)>::type;
    return ComRef<Interface>::adopt(new Impl(std::move(fn)));
}

// A string that WebView2 allocated with CoTaskMemAlloc.
class CoString {
public:
    CoString() = default;
    ~CoString() { CoTaskMemFree(text_); }
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;

    LPWSTR* put() {
        CoTaskMemFree(text_);
        text_ = nullptr;
        return &text_;
    }
    const wchar_t* get() const { return text_ != nullptr ? text_ : L""; }

private:
    LPWSTR text_ = nullptr;
};

}  // namespace velto::win32
