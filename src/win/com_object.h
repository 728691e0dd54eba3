#pragma once

// COM objects of our own (handlers the system calls back), without the
// IUnknown boilerplate written again for each: `Unknown<Interfaces...>`
// answers QueryInterface for IUnknown and for each interface in the list and
// deletes the object when the last reference goes; `make_handler` builds a
// one-method handler whose Invoke calls a callable.
//
//   auto done = win::make_handler<ICoreWebView2...CompletedHandler>(
//       [](HRESULT code, ICoreWebView2Environment* environment) { ...; return S_OK; });
//
// The reference count is atomic, so an object may be released on any
// thread; whether the system may call it from any thread is what listing
// IAgileObject among the interfaces says.

#include <unknwn.h>

#include <atomic>
#include <utility>

#include "win/com_ref.h"

namespace velto::win {

template <class First, class... Rest>
class Unknown : public First, public Rest... {
public:
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // Every IUnknown of the object is the first interface's: COM's
        // identity rule compares these pointers.
        if (IsEqualIID(iid, __uuidof(IUnknown))) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(answer<First>(iid, out) || (answer<Rest>(iid, out) || ...))) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Made with one reference, the caller's (ComRef::adopt).
    Unknown() = default;
    virtual ~Unknown() = default;

private:
    template <class Interface>
    bool answer(REFIID iid, void** out) {
        if (!IsEqualIID(iid, __uuidof(Interface))) return false;
        *out = static_cast<Interface*>(this);
        return true;
    }

    std::atomic<ULONG> refs_{1};
};

namespace detail {

template <class Interface, class Fn, class Method, class... Also>
struct InvokeHandler;

// `Base` declares Invoke: the interface itself or one it derives from.
template <class Interface, class Fn, class Base, class... Args, class... Also>
struct InvokeHandler<Interface, Fn, HRESULT (Base::*)(Args...), Also...> final : Unknown<Interface, Also...> {
    explicit InvokeHandler(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }
    Fn fn_;  // with its captures, destroyed with the last reference
};

}  // namespace detail

// A handler object of type `Interface` (an interface whose one method of its
// own is `HRESULT Invoke(...)`) that calls `fn` with Invoke's arguments and
// returns what it returns. `Also` are further interfaces it answers to, such
// as IAgileObject for a handler the system may call from any thread.
template <class Interface, class... Also, class Fn>
ComRef<Interface> make_handler(Fn fn) {
    using Impl = detail::InvokeHandler<Interface, Fn, decltype(&Interface::Invoke), Also...>;
    return ComRef<Interface>::adopt(new Impl(std::move(fn)));
}

}  // namespace velto::win
