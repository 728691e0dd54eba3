#pragma once

// Owners and helpers for calling the Windows Runtime ABI: HSTRING, error
// texts, and the wait for an asynchronous operation.

#include <windows.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/runtime_error.h"
#include "velto_winrt.h"
#include "win/com_ref.h"

namespace velto::winrt {

using win::ComRef;

// Owns one HSTRING.
class HString {
public:
    HString() = default;
    ~HString() { reset(); }
    HString(HString&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    HString& operator=(HString&& other) noexcept;
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;

    static Result<HString> from_utf8(std::string_view text);

    HSTRING get() const { return h_; }
    HSTRING* put() { reset(); return &h_; }
    void reset();
    std::string utf8() const;

private:
    HSTRING h_ = nullptr;
};

// The error of a failed call: the description the call left behind, else
// the system's message for the code, else the code alone.
RuntimeError error_from(HRESULT code);
// The system's message text for a code; empty when it has none.
std::string system_message(HRESULT code);

// Signals an event when an asynchronous operation completes. Owns the
// event, so a late completion after the waiter gave up stays harmless.
template <class Handler, class Operation>
class SignalOnCompletion final : public Handler {
public:
    SignalOnCompletion() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~SignalOnCompletion() {
        if (event_) CloseHandle(event_);
    }
    HANDLE event() const { return event_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Handler)) ||
            IsEqualIID(iid, __uuidof(IAgileObject))) {
            *out = static_cast<Handler*>(this);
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
    HRESULT STDMETHODCALLTYPE Invoke(Operation*, ::AsyncStatus) override {
        SetEvent(event_);
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    HANDLE event_;
};

// Waits for `operation` and fetches its result: read the status first; if
// still running, register a completion handler that signals an event and
// wait on it (at most `limit`; an operation still running then is
// cancelled and closed). A failed or cancelled operation, or no result
// object, is an error.
template <class Handler, class Operation, class Out>
Result<ComRef<Out>> wait_for(Operation* operation, std::chrono::milliseconds limit) {
    using ::AsyncStatus;
    ComRef<IAsyncInfo> info;
    HRESULT hr = operation->QueryInterface(__uuidof(IAsyncInfo), reinterpret_cast<void**>(info.put()));
    if (FAILED(hr)) return error_from(hr);
    AsyncStatus status{};
    hr = info->get_Status(&status);
    if (FAILED(hr)) return error_from(hr);

    if (status == AsyncStatus::Started) {
        auto handler = ComRef<SignalOnCompletion<Handler, Operation>>::adopt(new SignalOnCompletion<Handler, Operation>());
        if (!handler->event()) return error_from(HRESULT_FROM_WIN32(GetLastError()));
        hr = operation->put_Completed(handler.get());
        if (FAILED(hr)) return error_from(hr);
        const DWORD waited = WaitForSingleObject(handler->event(), static_cast<DWORD>(limit.count()));
        if (waited == WAIT_TIMEOUT) {
            // Given up: ask the operation to stop and to let go of what it
            // holds. A late completion only signals the handler's own event.
            (void)info->Cancel();
            (void)info->Close();
            return error_from(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        }
        if (waited != WAIT_OBJECT_0) return error_from(HRESULT_FROM_WIN32(GetLastError()));
        hr = info->get_Status(&status);
        if (FAILED(hr)) return error_from(hr);
    }

    switch (status) {
    case AsyncStatus::Completed: {
        ComRef<Out> result;
        hr = operation->GetResults(result.put());
        if (FAILED(hr)) return error_from(hr);
        if (!result) return error_from(E_POINTER);
        return result;
    }
    case AsyncStatus::Canceled:
        return error_from(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    case AsyncStatus::Error: {
        HRESULT code = S_OK;
        hr = info->get_ErrorCode(&code);
        if (FAILED(hr)) return error_from(hr);
        return error_from(FAILED(code) ? code : E_FAIL);
    }
    default:
        // Still "started" after the handler fired: the operation broke its contract.
        return error_from(E_UNEXPECTED);
    }
}

}  // namespace velto::winrt
