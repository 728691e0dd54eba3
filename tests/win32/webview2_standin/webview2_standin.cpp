// A stand-in WebView2Loader.dll for tests: the environment, controller and
// view velto uses, with no browser behind them. The test plays the page and
// the browser process over a loopback TCP connection (port in
// VELTO_WEBVIEW2_STANDIN_PORT), one JSON object per line each way:
//
//   test -> stand-in  {"id": n, "op": "...", ...}   answered by {"id": n, ...}
//   stand-in -> test  {"event": "...", ...}          (posted messages, navigations, held completions)
//
// Ops run on the thread that created the environment (velto's UI thread),
// so events fire there, as WebView2's do; completions are posted to that
// thread's message loop, never run inside the call that starts them. Until
// the test sends {"op": "go"} the first export call runs the test's setup
// ops (failures, held completions) before answering. At process exit the
// counters are written to the file in VELTO_WEBVIEW2_STANDIN_REPORT.
//
// Test-only: never shipped.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <WebView2.h>
#include <nlohmann/json.hpp>
#include <webview2_uuids.h>

#include "win/com_ref.h"

using nlohmann::json;
using velto::win::ComRef;

namespace {

// --- system functions ---------------------------------------------------------

// velto loads this DLL with LOAD_LIBRARY_SEARCH_APPLICATION_DIR, which also
// applies to its imports: what velto.exe does not load itself (Winsock, the
// registry) is found in System32 here, as the real loader does.
template <class Fn>
Fn system_function(const wchar_t* dll, const char* name) {
    // The module is never freed, so a function pointer taken from it stays valid for the rest of
    // the process.
    HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A DLL that does not load and a name it does not export both come back as null.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
// Defines sys_NAME, which looks the function up on its first call and keeps the pointer in a local
// static, one for each set of argument types. decltype takes only the function's type from the
// system header and does not use the symbol, so no import of that DLL arises from it. Code here
// has to call these functions by their sys_ names; a direct call would bring the import back.
#define SYSTEM_FUNCTION(dll, name)                                                   \
    template <class... Args>                                                         \
    auto sys_##name(Args... args) {                                                  \
        static const auto function = system_function<decltype(&::name)>(dll, #name); \
        return function(args...);                                                    \
    }
SYSTEM_FUNCTION(L"ws2_32.dll", WSAStartup)
SYSTEM_FUNCTION(L"ws2_32.dll", socket)
SYSTEM_FUNCTION(L"ws2_32.dll", connect)
SYSTEM_FUNCTION(L"ws2_32.dll", send)
SYSTEM_FUNCTION(L"ws2_32.dll", recv)
SYSTEM_FUNCTION(L"advapi32.dll", RegCreateKeyExW)
SYSTEM_FUNCTION(L"advapi32.dll", RegSetValueExW)
SYSTEM_FUNCTION(L"advapi32.dll", RegSetKeyValueW)
SYSTEM_FUNCTION(L"advapi32.dll", RegCloseKey)
SYSTEM_FUNCTION(L"advapi32.dll", RegGetValueW)
#undef SYSTEM_FUNCTION

// --- counters, read at exit -------------------------------------------------

std::atomic<long> live_objects{0};     // stand-in objects alive
// Raised by Foreign::reset when Release reports references left after ours is gone.
std::atomic<long> leaked_handlers{0};  // velto's handlers still referenced once released by us
std::atomic<long> leaked_streams{0};   // velto's response streams likewise
std::atomic<long> other_calls{0};      // members velto is not meant to call
// Guards other_names only. The counters are atomics, so they can be read without it.
std::mutex names_lock;
std::vector<std::string> other_names;

HRESULT other(const char* name) {
    ++other_calls;
    std::lock_guard lock(names_lock);
    other_names.emplace_back(name);
    return E_NOTIMPL;
}
// __func__ expands inside the member that uses the macro, so the name recorded is that member's
// own, for example put_Uri.
#define OTHER return other(__func__)

// --- text --------------------------------------------------------------------

std::string utf8(const wchar_t* text) {
    if (text == nullptr) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size asked for with -1 includes the terminator, so the string is made one shorter: "ab"
    // reports 3 and gets 2 characters. The second call then writes its terminator onto the one
    // std::string already keeps behind its characters.
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The length is passed explicitly, so NUL characters inside the text survive and no terminator is
// counted. For empty text the first call returns 0 and the result is empty.
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Copies text into memory from the COM task allocator, because the receiver of a COM out string
// frees it with CoTaskMemFree. The terminator is copied too: two characters take (2 + 1) * 2 = 6
// bytes. The result is null when the allocation fails.
LPWSTR co_string(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

// Encodes response bodies for the JSON channel, whose strings must be UTF-8 and so cannot carry
// arbitrary bytes.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes. The loop takes whole groups of three and leaves i at the first byte of the rest.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        // v has 24 bits, so v >> 18 is already below 64 and needs no mask. "Man" is 0x4D6E61
        // without its middle byte in place, so the bytes are shifted by 16, 8 and 0 first; the
        // four digits are then TWFu.
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // One byte left: "M" is 0x4D, v is 0x4D0000, the digits are 19 and 16, and the result is TQ==.
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        // Two bytes left: "Ma" gives v = 0x4D6100, the digits 19, 22 and 4, and the result TWE=.
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

// --- velto's objects that we hold ------------------------------------------

// One reference to a handler or stream velto gave us. Released by us, it must
// be the last one: velto keeps none of its own.
template <class T>
class Foreign {
public:
    Foreign() = default;
    // Takes a reference of its own, so the caller's is untouched. A null pointer is allowed and
    // stands for a handler or stream that was not given.
    Foreign(T* p, std::atomic<long>* leaks) : p_(p), leaks_(leaks) {
        if (p_) p_->AddRef();
    }
    // The source is left with null, so its destructor releases nothing and counts no leak.
    Foreign(Foreign&& other) noexcept : p_(std::exchange(other.p_, nullptr)), leaks_(other.leaks_) {}
    // Swapping hands the old pointer to the source, whose destructor or next reset releases it.
    // When a vector erases an element, the later ones are move-assigned down, the erased pointer
    // travels to the tail, and it is released there exactly once.
    Foreign& operator=(Foreign&& other) noexcept {
        std::swap(p_, other.p_);
        std::swap(leaks_, other.leaks_);
        return *this;
    }
    ~Foreign() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives our reference back and returns how many are left, going by what Release reports. Any
    // other than 0 is counted as a leak, so call it only when velto should be done with the
    // object. p_ is cleared before Release runs, which makes a second reset, or the destructor
    // after it, return 0 and do nothing.
    ULONG reset() {
        if (!p_) return 0;
        const ULONG left = std::exchange(p_, nullptr)->Release();
        if (left != 0) ++*leaks_;
        return left;
    }

private:
    T* p_ = nullptr;
    std::atomic<long>* leaks_ = nullptr;
};

template <class T>
Foreign<T> handler(T* p) {
    // Every handler velto passes in is wrapped here, so that its release is checked against
    // leaked_handlers; response streams use the other counter.
    return Foreign<T>(p, &leaked_handlers);
}

// --- the channel ----------------------------------------------------------------

const UINT run_message = WM_APP + 7;
HWND ui_window = nullptr;  // message-only, on the UI thread
DWORD ui_thread = 0;
// Set once, in connected, after the connection is made and before the reading thread starts. Until
// then send_line drops what it is given.
SOCKET channel = INVALID_SOCKET;
// Held for a whole line, partial sends included, so that two lines cannot mix on the wire.
std::mutex send_lock;
// Bytes received but not yet handed out as lines. It is shared by the setup loop and the reading
// thread that follows it, so ops that arrived in the same packet as "go" are not lost. Only one of
// the two reads at any time.
std::string pending_input;

// Writes one JSON value as one line. A compact dump escapes line breaks inside strings, so the
// only newline is the one added here as the frame. Invalid UTF-8 is replaced instead of making
// dump throw.
void send_line(const json& value) {
    const std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(send_lock);
    if (channel == INVALID_SOCKET) return;
    // send may take only part of the data, so the loop goes on from where it stopped. When the
    // connection fails, the rest of the line is dropped without a report.
    for (std::size_t sent = 0; sent < line.size();) {
        const int n = sys_send(channel, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0) return;
        sent += n;
    }
}

// Events carry no "id", while every answer does; that is how the two can be told apart on the same
// stream.
void emit(json event) { send_line(event); }

// Runs `task` on the UI thread's message loop, later.
void post(std::function<void()> task) {
    // The copy on the heap outlives this call. Ownership passes with the message; if it could not
    // be queued nobody would receive it, so it is deleted here and the task does not run.
    auto* job = new std::function<void()>(std::move(task));
    if (!PostMessageW(ui_window, run_message, 0, reinterpret_cast<LPARAM>(job))) delete job;
}

// Hands out the next line without its newline, blocking until one is complete. If "a\nbc" arrives,
// the call returns "a" and "bc" waits in pending_input for its rest. It returns false once the
// connection is closed or broken, and an unfinished last line is then not delivered.
bool read_line(std::string& line) {
    for (;;) {
        // Buffered lines are looked for before receiving, or a line already here would wait for
        // new data from the test.
        const auto end = pending_input.find('\n');
        if (end != std::string::npos) {
            line = pending_input.substr(0, end);
            pending_input.erase(0, end + 1);
            return true;
        }
        char buffer[65536];
        const int n = sys_recv(channel, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_input.append(buffer, n);
    }
}

// --- scripted behaviour -----------------------------------------------------------

std::map<std::string, HRESULT> failures;                        // one-shot, by creation
std::map<std::string, bool> holding;                            // completions kept back
std::map<std::string, std::deque<std::function<void()>>> held;  // and what they would run

// Returns the failure scripted for this kind of call and forgets it, so the next call of the kind
// succeeds again; S_OK when none is scripted. The maps have no lock because ops and velto's calls
// both reach them on the UI thread. The kinds asked for are "version", "environment" and
// "controller".
HRESULT take_failure(const std::string& what) {
    auto found = failures.find(what);
    if (found == failures.end()) return S_OK;
    const HRESULT code = found->second;
    failures.erase(found);
    return code;
}

// A completion: posted, or kept back while the test holds that kind.
void complete(const std::string& what, std::function<void()> task) {
    // Indexing creates a missing entry as false, so a kind the test never named is not held.
    if (holding[what]) {
        held[what].push_back(std::move(task));
        // Tells the test that velto has made the call and its completion is now waiting, so that
        // it can act in between before sending "release".
        emit({{"event", "held"}, {"what", what}});
        return;
    }
    post(std::move(task));
}

// --- COM objects ---------------------------------------------------------------------

template <class I>
class Object : public I {
public:
    Object() { ++live_objects; }
    // Virtual because Release deletes through Object, while the members to destroy are those of
    // the derived class.
    virtual ~Object() { --live_objects; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The count is copied to a local first: after delete this, refs_ no longer exists and must not
    // be read for the return value.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // One pointer is returned for every accepted interface. That holds because an object
        // derives from a single chain of interfaces, each extending the one before, so they share
        // one address and one table.
        if (IsEqualIID(iid, IID_IUnknown) || implements(iid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        // The out pointer is cleared before failing, as COM requires, so a caller that tests only
        // the pointer sees nothing to use.
        return E_NOINTERFACE;
    }

protected:
    virtual bool implements(REFIID iid) const { return IsEqualIID(iid, __uuidof(I)); }

private:
    // Starts at 1: the reference that belongs to whoever called new. The first matching Release
    // would otherwise come one too early.
    std::atomic<ULONG> refs_{1};
};

template <class T, class... Args>
ComRef<T> make(Args&&... args) {
    // refs_ starts at 1, and that first reference is the one adopted here; adding another would
    // keep the object alive for good and show in live_objects.
    return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// Event handlers of one kind, by token.
template <class Handler>
class Event {
public:
    HRESULT add(Handler* h, EventRegistrationToken* token) {
        if (h == nullptr || token == nullptr) return E_POINTER;
        // Tokens count up from 1 and are not reused within this event, so a token that was already
        // removed cannot hit a later handler.
        token->value = ++next_;
        handlers_.emplace_back(token->value, handler(h));
        return S_OK;
    }
    // Removes the handler with this token and releases our reference to it. An unknown or already
    // removed token is not an error and also returns S_OK.
    HRESULT remove(EventRegistrationToken token) {
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first == token.value) {
                handlers_.erase(it);
                return S_OK;
            }
        }
        return S_OK;
    }
    template <class Sender, class Args>
    void fire(Sender* sender, Args* args) {
        // A handler may remove itself: run over a copy of the list.
        std::vector<Handler*> now;
        // The copy holds a reference of its own on each handler, so one that is removed during the
        // run, by itself or by closing the view, is still alive while its Invoke is on the stack.
        // A handler taken off by an earlier one in the same run is still called.
        for (auto& [token, h] : handlers_) {
            h->AddRef();
            now.push_back(h.get());
        }
        for (Handler* h : now) {
            // The handler's result is ignored. The handlers run synchronously, so whatever they
            // set on args can be read as soon as fire returns.
            h->Invoke(sender, args);
            h->Release();
        }
    }
    bool empty() const { return handlers_.empty(); }
    void clear() { handlers_.clear(); }

private:
    std::int64_t next_ = 0;
    std::vector<std::pair<std::int64_t, Foreign<Handler>>> handlers_;
};

class HttpHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
public:
    // Keeps its own copy of the name and value pairs, so the object can outlive the request it
    // came from.
    explicit HttpHeaders(std::vector<std::pair<std::string, std::string>> headers) : headers_(std::move(headers)) {}
    // Header names compare without regard to case, so "range" finds "Range". The first match wins.
    // The value is a fresh copy that the caller has to free.
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        if (name == nullptr || value == nullptr) return E_POINTER;
        for (auto& [n, v] : headers_) {
            if (_stricmp(n.c_str(), utf8(name).c_str()) == 0) {
                *value = co_string(wide(v));
                return S_OK;
            }
        }
        *value = nullptr;
        // A missing header is reported as an error with a null value, which keeps it apart from a
        // header that is present.
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
        if (name == nullptr || value == nullptr) return E_POINTER;
        *value = FALSE;
        for (auto& [n, v] : headers_) {
            if (_stricmp(n.c_str(), utf8(name).c_str()) == 0) *value = TRUE;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override { OTHER; }

private:
    std::vector<std::pair<std::string, std::string>> headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    // uri_fails scripts a get_Uri that fails, so that the test can see what velto does when it
    // cannot learn the address.
    Request(std::wstring uri, std::wstring method, std::vector<std::pair<std::string, std::string>> headers,
            bool uri_fails)
        : uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)), uri_fails_(uri_fails) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (uri == nullptr) return E_POINTER;
        if (uri_fails_) {
            *uri = nullptr;
            // The out pointer is null here too, so velto has nothing to free on this path.
            return E_OUTOFMEMORY;
        }
        *uri = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        if (method == nullptr) return E_POINTER;
        *method = co_string(method_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { OTHER; }
    // Requests played here have no body: success with a null stream.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        if (content == nullptr) return E_POINTER;
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        // Each call builds a new header object with its own copy of the list. detach passes its
        // one reference to the caller, who must release it, or it stays counted in live_objects.
        if (headers == nullptr) return E_POINTER;
        *headers = make<HttpHeaders>(headers_).detach();
        return S_OK;
    }

private:
    std::wstring uri_, method_;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool uri_fails_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    // Holds its own reference on velto's stream, counted against leaked_streams when released.
    // content may be null for a response without a body.
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(content, &leaked_streams),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        if (content == nullptr) return E_POINTER;
        *content = content_.get();
        // The caller receives a reference of its own; content_ keeps the one it has.
        if (*content) (*content)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (status == nullptr) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
        if (reason == nullptr) return E_POINTER;
        *reason = co_string(reason_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { OTHER; }

    // What the page would receive; the stream is let go of here, and the
    // references left on it (velto's, if it kept one) returned.
    json read_and_release() {
        std::string body;
        if (content_) {
            // The stream is read from its start wherever velto left its position, since writing
            // the body may have moved it to the end.
            LARGE_INTEGER start{};
            content_->Seek(start, STREAM_SEEK_SET, nullptr);
            char buffer[65536];
            ULONG got = 0;
            while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
        }
        // Our reference goes back only after the body has been read. The count that is left is 0
        // when velto has released its own reference, and also when there was no stream; it is
        // reported as stream_refs_left.
        const ULONG left = content_.reset();
        return {{"status", status_},
                {"reason", utf8(reason_.c_str())},
                {"headers", utf8(headers_.c_str())},
                {"body", base64(body)},
                {"stream_refs_left", left}};
    }

private:
    Foreign<IStream> content_;
    int status_;
    std::wstring reason_, headers_;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    // request_fails makes get_Request fail as a whole, a step earlier than a Request whose get_Uri
    // fails.
    ResourceRequestedArgs(ComRef<Request> request, bool request_fails)
        : request_(std::move(request)), request_fails_(request_fails) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (request == nullptr) return E_POINTER;
        *request = nullptr;
        if (request_fails_) return E_OUTOFMEMORY;
        *request = ComRef<Request>(request_).detach();
        // The copy made above adds a reference, and detach passes that one on, so request_ stays
        // valid for further calls.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        if (response == nullptr) return E_POINTER;
        *response = response_ ? ComRef<ICoreWebView2WebResourceResponse>(response_).detach() : nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only responses of this environment are accepted, as WebView2 does.
        response_ = ComRef<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (context == nullptr) return E_POINTER;
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    // Public because the request op takes the response out once the handlers have run. It stays
    // empty when velto answered nothing.
    ComRef<ICoreWebView2WebResourceResponse> response_;

private:
    ComRef<Request> request_;
    bool request_fails_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // json_text is the message as JSON and is present in either case. text is set only when the
    // page posted a string, and decides whether TryGetWebMessageAsString succeeds.
    WebMessageArgs(std::wstring source, std::wstring json_text, std::optional<std::wstring> text)
        : source_(std::move(source)), json_(std::move(json_text)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = co_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = co_string(json_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        if (!text_) return E_INVALIDARG;  // the page posted something else than a string
        *value = co_string(*text_);
        return S_OK;
    }

private:
    std::wstring source_, json_;
    std::optional<std::wstring> text_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    // The id comes from the view's next_navigation, so navigations started by velto and those
    // played by the test are numbered in one sequence.
    NavigationArgs(std::wstring uri, bool user, bool redirected, UINT64 id)
        : uri_(std::move(uri)), user_(user), redirected_(redirected), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (uri == nullptr) return E_POINTER;
        *uri = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = user_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = redirected_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = cancel_;
        return S_OK;
    }
    // Only stores the wish. The code that fired the event reads cancel_ afterwards, so with
    // several handlers the last one to set it decides.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (value == nullptr) return E_POINTER;
        *value = id_;
        return S_OK;
    }
    // Starts as FALSE: a navigation goes ahead unless a handler objects.
    BOOL cancel_ = FALSE;

private:
    std::wstring uri_;
    BOOL user_, redirected_;
    UINT64 id_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    // Describes a request of the page for a window of its own; user tells whether a click or key
    // of the user caused it.
    NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (uri == nullptr) return E_POINTER;
        *uri = co_string(uri_);
        return S_OK;
    }
    // Only whether a window was supplied is kept, without a reference, because the test asks no
    // more than that. get_NewWindow therefore answers null in any case.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window_ = window != nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = user_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { OTHER; }
    // Both results are read by the new_window op after the event has fired. Left untouched, they
    // report that velto neither handled the request nor gave a window.
    BOOL handled_ = FALSE;
    bool new_window_ = false;

private:
    std::wstring uri_;
    BOOL user_;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = cancel_;
        return S_OK;
    }
    // Cancelling a download and marking it handled are separate answers, and the download op
    // reports both.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { OTHER; }
    BOOL cancel_ = FALSE, handled_ = FALSE;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    // Carries the kind alone; what else a failure changes is done by the process_failed op before
    // it fires the event.
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Every boolean setting, with WebView2's defaults.
class Settings final : public Object<ICoreWebView2Settings5> {
public:
    // One map serves the getters and setters below, the state op and the key op. The key is the
    // property's name without get_ or put_. Indexing would create a missing name as FALSE, so a
    // new SETTING needs its default entered here as well.
    std::map<std::string, BOOL> values{{"IsScriptEnabled", TRUE},
                                       {"IsWebMessageEnabled", TRUE},
                                       {"AreDefaultScriptDialogsEnabled", TRUE},
                                       {"IsStatusBarEnabled", TRUE},
                                       {"AreDevToolsEnabled", TRUE},
                                       {"AreDefaultContextMenusEnabled", TRUE},
                                       {"AreHostObjectsAllowed", TRUE},
                                       {"IsZoomControlEnabled", TRUE},
                                       {"IsBuiltInErrorPageEnabled", TRUE},
                                       {"AreBrowserAcceleratorKeysEnabled", TRUE},
                                       {"IsPasswordAutosaveEnabled", FALSE},
                                       {"IsGeneralAutofillEnabled", TRUE},
                                       {"IsPinchZoomEnabled", TRUE}};
// Writes the getter and the setter of one property; #Name turns the property's name into its key
// in values. The setter reduces any nonzero BOOL to TRUE, so the state op compares like with like.
#define SETTING(Name)                                            \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
        if (value == nullptr) return E_POINTER;                  \
        *value = values[#Name];                                  \
        return S_OK;                                             \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
        values[#Name] = value ? TRUE : FALSE;                    \
        return S_OK;                                             \
    }
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(AreHostObjectsAllowed)
    SETTING(IsZoomControlEnabled)
    SETTING(IsBuiltInErrorPageEnabled)
    SETTING(AreBrowserAcceleratorKeysEnabled)
    SETTING(IsPasswordAutosaveEnabled)
    SETTING(IsGeneralAutofillEnabled)
    SETTING(IsPinchZoomEnabled)
#undef SETTING
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { OTHER; }

protected:
    // The whole chain of settings interfaces up to the fifth is answered. Each one extends the one
    // before, which is what allows QueryInterface to return the same pointer for all of them.
    bool implements(REFIID iid) const override {
        return IsEqualIID(iid, __uuidof(ICoreWebView2Settings)) || IsEqualIID(iid, __uuidof(ICoreWebView2Settings2)) ||
               IsEqualIID(iid, __uuidof(ICoreWebView2Settings3)) || IsEqualIID(iid, __uuidof(ICoreWebView2Settings4)) ||
               IsEqualIID(iid, __uuidof(ICoreWebView2Settings5));
    }
};

class Environment;
class View;
class Controller;
// This pointer and the two after it hold no reference. Each object's destructor clears its pointer
// only if it still names that object, so an old view that dies after its successor was created
// does not wipe out the new one.
View* current_view = nullptr;  // the newest view, for the test's ops
Controller* current_controller = nullptr;
Environment* current_environment = nullptr;
// The window velto passed with its latest request for a controller. The close_window and
// show_window ops act on it.
HWND parent_window = nullptr;
// Counts of successful creations, so that the test can see whether velto built everything again
// after the browser process was lost.
int environments_created = 0, controllers_created = 0;
std::string user_data_folder;

// Shared between the view's list and the waiting completion, so the completion can still set ready
// if the view is gone by the time it runs.
struct Script {
    std::wstring text;
    bool ready = false;  // its completion has been delivered
};

class View final : public Object<ICoreWebView2_4> {
public:
    // The view keeps its environment alive, so get_Environment works as long as anyone holds the
    // view.
    explicit View(ComRef<ICoreWebView2Environment> environment) : environment_(std::move(environment)) {
        current_view = this;
    }
    ~View() override {
        if (current_view == this) current_view = nullptr;
    }

    // One settings object for the life of the view. get_Settings hands out references to it, so
    // changes are seen here at once.
    ComRef<Settings> settings = make<Settings>();
    std::vector<std::shared_ptr<Script>> scripts;
    // Patterns in the order velto added them. Only the pattern decides whether a request is
    // offered to velto; the context is merely reported by the state op.
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    std::wstring url;
    // closed means that velto closed the controller, browser_gone that the test ended the browser
    // process. Either makes usable fail, but only closing lets go of the handlers.
    bool closed = false, browser_gone = false;
    int reloads = 0, navigations = 0;
    // Raised before use, so the first navigation has id 1.
    UINT64 next_navigation = 0;

    // Top-level and frame navigations share a handler type but have separate lists, so a handler
    // added to one is not called for the other.
    Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting, frame_navigation_starting;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed;
    Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
    Event<ICoreWebView2DownloadStartingEventHandler> download_starting;

    // Closing lets go of every handler velto gave, as WebView2 does.
    void close() {
        // Set before the handlers are released, so a call that comes back into the view from one
        // of their destructors already fails. Closing twice does no harm: the lists are empty the
        // second time.
        closed = true;
        navigation_starting.clear();
        frame_navigation_starting.clear();
        process_failed.clear();
        web_message_received.clear();
        new_window_requested.clear();
        web_resource_requested.clear();
        download_starting.clear();
    }
    // Every call that would need a live page asks this first and passes the error on to velto.
    HRESULT usable() const { return closed || browser_gone ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK; }

    // A top-level navigation of the view itself (Navigate, Reload): the
    // document comes, with the scripts whose completion was delivered.
    void begin_navigation(std::wstring uri, bool reload) {
        // The task holds a reference, so the view is still there when it runs even if velto has
        // released it meanwhile.
        post([self = ComRef<View>::share(this), uri = std::move(uri), reload] {
            // Asked again because the view may have been closed, or its browser process ended,
            // between the call and this task. Such a navigation vanishes without an event.
            if (self->usable() != S_OK) return;
            // A navigation the host starts is neither user-initiated nor redirected.
            auto args = make<NavigationArgs>(uri, false, false, ++self->next_navigation);
            // velto's handlers run before anything is recorded, since they may cancel. The scripts
            // are looked at afterwards, so one added by a handler is listed too.
            self->navigation_starting.fire(static_cast<ICoreWebView2*>(self.get()), args.get());
            json ready = json::array(), pending = json::array();
            // Tasks run in the order they were posted: a script added before Navigate is normally
            // ready here. When the test holds "add_script", the same script shows up under
            // pending_scripts, which reveals a navigation that did not wait for it.
            for (auto& script : self->scripts) (script->ready ? ready : pending).push_back(utf8(script->text.c_str()));
            // A cancelled navigation leaves the address and both counters as they were. The event
            // below is sent all the same and says that it was cancelled.
            if (!args->cancel_) {
                self->url = uri;
                ++self->navigations;
                if (reload) ++self->reloads;
            }
            emit({{"event", "navigated"},
                  {"uri", utf8(uri.c_str())},
                  {"reload", reload},
                  {"cancelled", args->cancel_ != FALSE},
                  {"scripts", ready},
                  {"pending_scripts", pending}});
        });
    }

    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        // The caller gets a reference to the shared settings object, through its oldest interface;
        // newer ones are reached by QueryInterface.
        if (out == nullptr) return E_POINTER;
        *out = ComRef<ICoreWebView2Settings>(settings).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        if (uri == nullptr) return E_POINTER;
        *uri = co_string(url);
        return S_OK;
    }
    // Returns before anything has happened. NavigationStarting fires later, from the message loop,
    // so velto must not expect its handler to have run when this returns.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (uri == nullptr) return E_POINTER;
        if (HRESULT r = usable(); FAILED(r)) return r;
        begin_navigation(uri, false);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return navigation_starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
        return navigation_starting.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                                 EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                                EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                                 EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                      EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                          EventRegistrationToken* t) override {
        return frame_navigation_starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
        return frame_navigation_starting.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                           EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                      EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                      EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        return process_failed.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
        return process_failed.remove(t);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR text, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        // Bad arguments and an unusable view fail at once; done is then neither kept nor called.
        if (text == nullptr) return E_POINTER;
        if (HRESULT r = usable(); FAILED(r)) return r;
        // The script is in the list from now on but counts as pending until its completion runs.
        auto script = std::make_shared<Script>(Script{text});
        scripts.push_back(script);
        const int number = static_cast<int>(scripts.size());
        // std::function needs a task that can be copied, and Foreign can only be moved, so the
        // handler sits behind a shared_ptr. The number is taken now, because the list may have
        // grown by the time the completion runs.
        complete("add_script",
                 [script, number,
                  done = std::make_shared<Foreign<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>(
                      handler(done))] {
                     // Set before velto's handler is called, so a navigation started from inside
                     // that handler already finds the script ready.
                     script->ready = true;
                     // velto may pass no handler; the script becomes ready all the same.
                     if (*done) {
                         // Ids count from 1: the first script added to a view is "script1".
                         const std::wstring id = L"script" + std::to_wstring(number);
                         (*done)->Invoke(S_OK, id.c_str());
                         // Released as soon as it has run, so a reference velto still holds is
                         // counted at this point.
                         done->reset();
                     }
                 });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                             ICoreWebView2CapturePreviewCompletedHandler*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (HRESULT r = usable(); FAILED(r)) return r;
        // Reloads the address of the last navigation that was not cancelled. It takes the same
        // path as Navigate, so velto's handlers may cancel a reload too.
        begin_navigation(url, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        if (text == nullptr) return E_POINTER;
        if (HRESULT r = usable(); FAILED(r)) return r;
        // Nothing plays the page here: the text goes straight to the test, which can answer with a
        // "message" op.
        emit({{"event", "posted"}, {"text", utf8(text)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return web_message_received.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
        return web_message_received.remove(t);
    }
    HRESULT STDMETHODCALLTYPE
    CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE GoBack() override { OTHER; }
    HRESULT STDMETHODCALLTYPE GoForward() override { OTHER; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                               ICoreWebView2DevToolsProtocolEventReceiver**) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return new_window_requested.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
        return new_window_requested.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                       EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { OTHER; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return web_resource_requested.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
        return web_resource_requested.remove(t);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (uri == nullptr) return E_POINTER;
        // Every call appends, even for a pattern already in the list. A duplicate changes no
        // result, as one match is enough.
        filters.emplace_back(uri, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR,
                                                               const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                       EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { OTHER; }
    // ICoreWebView2_2
    HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler*,
                                                              EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                   EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override {
        // Returns the environment this view was created from, which need not be the newest one.
        if (out == nullptr) return E_POINTER;
        *out = ComRef<ICoreWebView2Environment>(environment_).detach();
        return S_OK;
    }
    // ICoreWebView2_3
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE Resume() override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                                COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { OTHER; }
    // ICoreWebView2_4
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                               EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
        return download_starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override {
        return download_starting.remove(t);
    }

protected:
    // The four versions form one chain, so the same pointer serves for each of them.
    bool implements(REFIID iid) const override {
        return IsEqualIID(iid, __uuidof(ICoreWebView2)) || IsEqualIID(iid, __uuidof(ICoreWebView2_2)) ||
               IsEqualIID(iid, __uuidof(ICoreWebView2_3)) || IsEqualIID(iid, __uuidof(ICoreWebView2_4));
    }

private:
    ComRef<ICoreWebView2Environment> environment_;
};

class Controller final : public Object<ICoreWebView2Controller> {
public:
    // The view comes into being with its controller and lives at least as long; velto may keep it
    // longer by a reference of its own.
    Controller(ComRef<ICoreWebView2Environment> environment, HWND parent)
        : view_(make<View>(std::move(environment))), parent_(parent) {}
    ~Controller() override {
        if (current_controller == this) current_controller = nullptr;
        // velto can still hold the view when the last reference to the controller goes. Closing it
        // here releases velto's handlers anyway, so a view left behind no longer calls into velto.
        if (!view_->closed) view_->close();
    }
    // Bounds and visibility are only stored, for the state op to report; nothing is drawn.
    RECT bounds{};
    BOOL visible = TRUE;
    int focus_moves = 0, position_notes = 0;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        visible = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
        if (value == nullptr) return E_POINTER;
        *value = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { OTHER; }
    // The reason is not kept. The count alone tells the test that velto passed the focus on to the
    // page.
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        ++focus_moves;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                        EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { OTHER; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
        if (value == nullptr) return E_POINTER;
        *value = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { OTHER; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        ++position_notes;
        return S_OK;
    }
    // Closes the view but destroys neither object: both stay until velto releases them, and they
    // still appear in state with closed set.
    HRESULT STDMETHODCALLTYPE Close() override {
        view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // After closing, the view is no longer handed out, and the out pointer has already been
        // cleared.
        if (view_->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        *out = ComRef<ICoreWebView2>(view_).detach();
        return S_OK;
    }
    // A borrowed pointer, valid as long as the controller is.
    View* view() const { return view_.get(); }

private:
    ComRef<View> view_;
    HWND parent_;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    // The newest environment is the one the process_failed op marks as lost.
    Environment() { current_environment = this; }
    ~Environment() override {
        if (current_environment == this) current_environment = nullptr;
    }
    // Belongs to this environment alone: a new one created after the browser process ended starts
    // usable.
    bool browser_gone = false;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        if (done == nullptr) return E_POINTER;
        // An environment whose browser process is gone refuses at once and never calls done, so
        // velto has to create a new environment first.
        if (browser_gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        parent_window = parent;
        // The scripted failure is taken when velto makes the call, not when the completion runs. A
        // failure set while this completion is held back therefore applies to the next call.
        const HRESULT code = take_failure("controller");
        // Keeps the environment alive until the completion has run, even if velto lets go of it
        // while waiting.
        auto self = ComRef<ICoreWebView2Environment>::share(this);
        complete("controller",
                 [self, parent, code,
                  done = std::make_shared<Foreign<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(
                      handler(done))] {
                     // Stays empty on failure, so the handler receives the error code and a null
                     // controller.
                     ComRef<Controller> controller;
                     if (SUCCEEDED(code)) {
                         controller = make<Controller>(self, parent);
                         // Recorded before the handler runs. The local reference ends with this
                         // task: unless velto takes its own inside Invoke, the controller is
                         // destroyed right after it.
                         current_controller = controller.get();
                         ++controllers_created;
                     }
                     (*done)->Invoke(code, controller.get());
                     done->reset();
                     // Sent after velto's handler has returned, so a test that waits for this
                     // event knows that the handler's work is done.
                     emit({{"event", "controller"}, {"hr", code}});
                 });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        // Missing reason or header text is taken as empty. The new response holds its own
        // reference on content, so velto can release its one straight after this call.
        if (response == nullptr) return E_POINTER;
        *response = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"").detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { OTHER; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                             EventRegistrationToken*) override {
        OTHER;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { OTHER; }
};

// --- the test's ops ----------------------------------------------------------------

bool wildcard(const wchar_t* pattern, const wchar_t* text) {
    // Matches the whole text, case-sensitively, and only * is special. For "a*c" and "abc", a
    // matches a, * first tries to stand for nothing, but c is not b; it then swallows b, and c
    // matches c.
    if (*pattern == 0) return *text == 0;
    // The test for the end of the text stops the recursion when * has swallowed everything.
    if (*pattern == L'*') return wildcard(pattern + 1, text) || (*text != 0 && wildcard(pattern, text + 1));
    return *text != 0 && *pattern == *text && wildcard(pattern + 1, text + 1);
}

// Calls an export of the stand-in Windows Runtime classes' DLL, which the
// Windows Runtime loads into this process from the registered path.
template <class Fn>
Fn winrt_export(const json& op, const char* name) {
    // The module is not freed again, so the pointer stays good. If the Windows Runtime has loaded
    // the same path already, this yields the same module, and the export acts on the very state
    // velto's calls see.
    HMODULE module = LoadLibraryW(wide(op.at("dll").get<std::string>()).c_str());
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

json winrt(const json& op) {
    const std::string fn = op.at("fn").get<std::string>();
    if (fn == "register") {
        const std::wstring path = wide(op.at("dll").get<std::string>());
        for (const char* name :
             {"Windows.Devices.Enumeration.DeviceInformation", "Windows.Devices.Bluetooth.BluetoothDevice",
              "Windows.Media.Audio.AudioPlaybackConnection"}) {
            // Registered per class under the machine's activatable classes, which is where the
            // Windows Runtime looks for the DLL of a class name.
            const std::wstring key = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\" + wide(name);
            HKEY handle = nullptr;
            if (sys_RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
                0)
                return {{"error", "registry"}};
            // Activation type 0 means that the class is loaded into the calling process, which is
            // what lets winrt_export reach the same DLL.
            const DWORD in_process = 0;
            // Registry sizes are in bytes and include the terminator: a path of 10 characters is
            // stored as 22 bytes.
            sys_RegSetValueExW(handle, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
            sys_RegSetValueExW(handle, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&in_process),
                           sizeof in_process);
            sys_RegCloseKey(handle);
        }
        return json::object();
    }
    if (fn == "add_device") {
        auto add =
            winrt_export<void (*)(const wchar_t*, UINT32, const wchar_t*, UINT32, int)>(op, "standin_add_device");
        if (!add) return {{"error", "no standin_add_device"}};
        // Both strings go over with explicit lengths beside the pointers. They are locals here, so
        // the pointers are good only for the duration of the call.
        const std::wstring id = wide(op.at("device").get<std::string>()), name = wide(op.at("name").get<std::string>());
        add(id.c_str(), static_cast<UINT32>(id.size()), name.c_str(), static_cast<UINT32>(name.size()),
            op.value("flags", 0));
        return json::object();
    }
    if (fn == "set_operation") {
        // The error code is read as a 64-bit number and then narrowed, because a failing HRESULT
        // written as an unsigned number does not fit into 32 signed bits.
        auto set = winrt_export<void (*)(int, int, int, HRESULT)>(op, "standin_set_operation");
        if (!set) return {{"error", "no standin_set_operation"}};
        set(op.at("operation").get<int>(), op.at("timing").get<int>(), op.at("outcome").get<int>(),
            static_cast<HRESULT>(op.at("error").get<std::int64_t>()));
        return json::object();
    }
    if (fn == "close_connections") {
        auto close = winrt_export<int (*)()>(op, "standin_close_connections");
        if (!close) return {{"error", "no standin_close_connections"}};
        // Passes on the number that the export returns.
        return {{"closed", close()}};
    }
    if (fn == "counter") {
        auto counter = winrt_export<LONG (*)(int)>(op, "standin_counter");
        if (!counter) return {{"error", "no standin_counter"}};
        return {{"value", counter(op.at("which").get<int>())}};
    }
    return {{"error", "unknown winrt fn"}};
}

// The pop-up menu of this process on screen: its items and where they are.
json popup_menu() {
    json items = json::array();
    // #32768 is the window class the system uses for pop-up menus. An open menu runs its own
    // message loop on this thread; it dispatches posted messages as well, so this op gets its turn
    // while the menu is up.
    HWND menu_window = FindWindowW(L"#32768", nullptr);
    // No open menu is a normal answer with an empty list, not an error.
    if (menu_window == nullptr || !IsWindowVisible(menu_window)) return {{"items", items}};
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0));
    for (int i = 0; menu != nullptr && i < GetMenuItemCount(menu); ++i) {
        // Cleared for each item, so one without text, such as a separator, reports an empty string
        // and not its predecessor's.
        wchar_t text[256] = {};
        GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
        RECT rect{};
        // With no owner window given, the rectangle of a pop-up menu's item is in screen
        // coordinates, ready for a click by the test. It is sent as left, top, right, bottom, not
        // as a width and height.
        GetMenuItemRect(nullptr, menu, i, &rect);
        items.push_back({{"text", utf8(text)}, {"rect", {rect.left, rect.top, rect.right, rect.bottom}}});
    }
    return {{"items", items}};
}

// Gathers what the test can check about velto's calls so far. The totals are there in any case;
// "view" and "controller" are present only while such an object exists, so their absence shows
// that velto has released it.
json state() {
    json out{{"environments", environments_created},      {"controllers", controllers_created},
             {"user_data_folder", user_data_folder},      {"live", live_objects.load()},
             {"leaked_handlers", leaked_handlers.load()}, {"leaked_streams", leaked_streams.load()},
             {"other_calls", other_calls.load()}};
    {
        // The list is copied under its lock, in a block of its own so that the lock is gone before
        // the rest is collected.
        std::lock_guard lock(names_lock);
        out["other_names"] = other_names;
    }
    if (View* view = current_view) {
        json settings = json::object();
        // Stored as BOOL, reported as true or false.
        for (auto& [name, value] : view->settings->values) settings[name] = value != FALSE;
        json scripts = json::array(), filters = json::array();
        for (auto& script : view->scripts)
            scripts.push_back({{"text", utf8(script->text.c_str())}, {"ready", script->ready}});
        for (auto& [uri, context] : view->filters)
            filters.push_back({{"uri", utf8(uri.c_str())}, {"context", context}});
        out["view"] = {{"settings", settings},
                       {"scripts", scripts},
                       {"filters", filters},
                       {"url", utf8(view->url.c_str())},
                       {"closed", view->closed},
                       {"reloads", view->reloads},
                       {"navigations", view->navigations}};
    }
    if (Controller* controller = current_controller) {
        const RECT& b = controller->bounds;
        out["controller"] = {{"bounds", {b.left, b.top, b.right, b.bottom}},
                             {"visible", controller->visible != FALSE},
                             {"focus_moves", controller->focus_moves}};
    }
    return out;
}

// Carries out one op on the UI thread and returns its answer without the id, which the caller
// adds. The ops up to show_window work with no view at all, so they can be used during setup;
// those after it need one. A missing or mistyped argument throws.
json run_op(const json& op) {
    const std::string name = op.at("op").get<std::string>();
    if (name == "fail") {
        // Going through 64 bits lets the test write the code as an unsigned number: 2147942405,
        // which is 0x80070005, becomes -2147024891 with the same bits. A second "fail" for the
        // same kind replaces the first.
        failures[op.at("what").get<std::string>()] = static_cast<HRESULT>(op.at("hr").get<std::int64_t>());
        return json::object();
    }
    if (name == "hold") {
        // Affects completions that start from now on. "environment", "controller" and "add_script"
        // are the kinds that pass through complete.
        holding[op.at("what").get<std::string>()] = true;
        return json::object();
    }
    if (name == "release") {
        const std::string what = op.at("what").get<std::string>();
        // Holding ends first, so completions that velto starts from here on are posted directly.
        // Those kept back are posted in the order they came and run after this op has returned.
        holding[what] = false;
        for (auto& task : held[what]) post(std::move(task));
        held[what].clear();
        return json::object();
    }
    if (name == "state") return state();
    if (name == "winrt") return winrt(op);
    if (name == "menu") return popup_menu();
    if (name == "register_opener") {
        // The system's handler for these schemes, as ShellExecuteW finds it
        // (Wine's HKEY_CLASSES_ROOT is the machine's classes alone). In the
        // test's prefix it also keeps Wine from opening the host's browser.
        // The handlers there before are returned, for the test to put back.
        const std::wstring command = wide(op.at("command").get<std::string>());
        // One entry per scheme: the command that was registered, or null where no string value
        // could be read.
        json previous = json::object();
        for (auto& scheme : op.at("schemes")) {
            const std::wstring key = L"Software\\Classes\\" + wide(scheme.get<std::string>());
            const std::wstring open = key + L"\\shell\\open\\command";
            wchar_t before[2048] = {};
            // RegGetValueW takes the buffer's size in bytes and overwrites it with the size it
            // found, so it has to be set again for each scheme.
            DWORD size = sizeof before;
            previous[scheme.get<std::string>()] =
                sys_RegGetValueW(HKEY_LOCAL_MACHINE, open.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, before, &size) == 0
                    ? json(utf8(before))
                    : json(nullptr);
            // The "URL Protocol" value on the scheme's key marks it as an address scheme; the
            // command goes into the default value of the key below it. Both keys are created if
            // they do not exist.
            if (sys_RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t)) != 0 ||
                sys_RegSetKeyValueW(HKEY_LOCAL_MACHINE, open.c_str(), nullptr, REG_SZ, command.c_str(),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) != 0)
                return {{"error", "registry"}};
        }
        return {{"previous", previous}};
    }
    if (name == "close_window") {
        // Posted, not sent: the op returns and its answer goes out without waiting for velto to
        // finish closing, which may end the process.
        PostMessageW(parent_window, WM_CLOSE, 0, 0);
        return json::object();
    }
    if (name == "show_window") {
        // As the window's button or the taskbar does it; WM_SIZE arrives before this returns.
        ShowWindow(parent_window, op.at("how").get<std::string>() == "minimise" ? SW_MINIMIZE : SW_RESTORE);
        return json::object();
    }
    // The remaining ops play the page or the browser process of the newest view. Without one they
    // answer "no view".
    View* view = current_view;
    if (view == nullptr) return {{"error", "no view"}};
    // A handler may make velto release the view while the event is running; this reference keeps
    // it valid to the end of the op.
    auto keep = ComRef<View>::share(view);
    auto* sender = static_cast<ICoreWebView2*>(view);
    if (name == "request") {
        const std::wstring uri = wide(op.at("uri").get<std::string>());
        // velto's handler is asked only for addresses that match one of its filters. All others
        // are answered with "network", as is a request velto leaves without a response.
        bool filtered = false;
        for (auto& [pattern, context] : view->filters) filtered = filtered || wildcard(pattern.c_str(), uri.c_str());
        if (!filtered) return {{"network", true}};
        std::vector<std::pair<std::string, std::string>> headers;
        // Kept in a variable of its own, because items() only refers to the object and the loop
        // below would otherwise run over a temporary that is gone.
        const json given = op.value("headers", json::object());
        for (auto& [key, value] : given.items()) headers.emplace_back(key, value);
        // "uri" lets get_Uri fail, "request" lets get_Request fail, and anything else leaves the
        // request whole.
        const std::string broken = op.value("break", "");
        auto args = make<ResourceRequestedArgs>(
            make<Request>(uri, wide(op.value("method", "GET")), headers, broken == "uri"), broken == "request");
        view->web_resource_requested.fire(sender, args.get());
        // Taken out before the args are dropped, since they would release the response with them.
        // With the args gone, the request and its headers are freed as well, unless velto kept a
        // reference.
        auto response = std::exchange(args->response_, nullptr);
        args.reset();
        if (!response) return {{"network", true}};
        // Only this environment's responses reach here (CreateWebResourceResponse).
        return static_cast<Response*>(response.get())->read_and_release();
    }
    if (name == "message") {
        const std::wstring text = wide(op.at("text").get<std::string>());
        const bool as_string = op.value("as_string", true);
        // A posted string hi is "hi" with its quotes as JSON, and plain hi as a string. With
        // as_string false the text is taken to be JSON already, and velto's attempt to read it as
        // a string fails.
        const std::wstring as_json = as_string ? wide(json(op.at("text").get<std::string>()).dump()) : text;
        auto args = make<WebMessageArgs>(wide(op.at("source").get<std::string>()), as_json,
                                         as_string ? std::optional<std::wstring>(text) : std::nullopt);
        view->web_message_received.fire(sender, args.get());
        return json::object();
    }
    if (name == "navigate" || name == "frame_navigate") {
        // Plays a navigation that the page starts. Unlike begin_navigation it runs at once, inside
        // this op, sends no "navigated" event and leaves the navigations counter alone; the answer
        // says whether velto cancelled it.
        auto args = make<NavigationArgs>(wide(op.at("uri").get<std::string>()), op.value("user", false),
                                         op.value("redirected", false), ++view->next_navigation);
        (name == "navigate" ? view->navigation_starting : view->frame_navigation_starting).fire(sender, args.get());
        // Only a top-level navigation that went ahead changes the view's address; a frame's does
        // not.
        if (name == "navigate" && !args->cancel_) view->url = wide(op.at("uri").get<std::string>());
        return {{"cancelled", args->cancel_ != FALSE}};
    }
    if (name == "new_window") {
        auto args = make<NewWindowArgs>(wide(op.at("uri").get<std::string>()), op.value("user", false));
        view->new_window_requested.fire(sender, args.get());
        // The two values are reported separately, so the test can tell a request velto dealt with
        // itself from one it answered with a window.
        return {{"handled", args->handled_ != FALSE}, {"new_window", args->new_window_}};
    }
    if (name == "download") {
        // Reported apart from a download that a handler let through, which would otherwise look
        // the same: neither cancelled nor handled.
        if (view->download_starting.empty()) return {{"no_handler", true}};
        auto args = make<DownloadArgs>();
        view->download_starting.fire(sender, args.get());
        return {{"cancel", args->cancel_ != FALSE}, {"handled", args->handled_ != FALSE}};
    }
    if (name == "key") {
        // The browser's own keys: F5 and Ctrl+R reload the page, unless the
        // host turned them off (they then reach the page only).
        const std::string key = op.at("key").get<std::string>();
        const bool reloads = key == "F5" || key == "ctrl+r" || key == "ctrl+shift+r";
        // Reads the same map that put_AreBrowserAcceleratorKeysEnabled writes, so velto's change
        // takes effect from the next key.
        const bool enabled = view->settings->values["AreBrowserAcceleratorKeysEnabled"] != FALSE;
        // Reload only posts the navigation, so this op's answer goes out before the "navigated"
        // event does.
        if (reloads && enabled) view->Reload();
        return {{"reloaded", reloads && enabled}};
    }
    if (name == "process_failed") {
        const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(op.at("kind").get<int>());
        // Only the end of the browser process makes the objects unusable. For other kinds the
        // event fires and the view goes on working.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            // Everything of the old browser process is unusable from now on.
            view->browser_gone = true;
            // Marked before the event fires, so velto's handler already meets errors if it uses
            // the old view or asks the old environment for a controller.
            if (current_environment) current_environment->browser_gone = true;
        }
        auto args = make<ProcessFailedArgs>(kind);
        view->process_failed.fire(sender, args.get());
        return json::object();
    }
    return {{"error", "unknown op " + name}};
}

// Answers every line with exactly one line, even one that is not valid JSON or an op that throws,
// so the test does not wait in vain.
void answer(const std::string& line) {
    json reply;
    // Declared outside the try block so that the id can still be read after a failure. For {"id":
    // 7} without an op the answer holds the error and id 7; if parsing itself fails, op is still
    // null and so is the id.
    json op;
    try {
        op = json::parse(line);
        reply = run_op(op);
    } catch (const std::exception& error) {
        reply = {{"error", error.what()}};
    }
    reply["id"] = op.is_object() ? op.value("id", json(nullptr)) : json(nullptr);
    send_line(reply);
}

LRESULT CALLBACK ui_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_message) {
        // Takes over the task that post allocated and frees it once it has run.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Connects to the test on the first call from velto, runs its setup ops,
// then reads the rest of its ops on a thread of their own.
bool connected() {
    // A local static is set up once: later calls return the stored result without connecting
    // again, and a failed attempt stays failed for the life of the process.
    static const bool ok = [] {
        char port[16] = {};
        // Without a port there is no test to talk to, and both exports then report that no browser
        // was found.
        if (GetEnvironmentVariableA("VELTO_WEBVIEW2_STANDIN_PORT", port, sizeof port) == 0) return false;
        WSADATA data;
        if (sys_WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        SOCKET s = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The bytes are swapped here because htons and htonl are Winsock exports and would need
        // that import: port 8080 is 0x1F90 and becomes 0x901F.
        address.sin_port = static_cast<u_short>(_byteswap_ushort(static_cast<unsigned short>(atoi(port))));
        address.sin_addr.s_addr = _byteswap_ulong(INADDR_LOOPBACK);
        if (s == INVALID_SOCKET || sys_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // Set only after the connection stands; from here on send_line really sends.
        channel = s;

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ui_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"velto.webview2-standin";
        RegisterClassExW(&wc);
        // Created on the thread of velto's first call, so that everything posted to it runs from
        // that thread's message loop. It has to exist before the setup ops, as a "release" among
        // them posts tasks to it.
        ui_window =
            CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        ui_thread = GetCurrentThreadId();

        // The first line the test receives, before any answer.
        emit({{"event", "hello"}, {"pid", GetCurrentProcessId()}});
        std::string line;
        // The setup ops run right here, while velto waits inside its call: posted ones would not
        // run, as its message loop has no turn until the call returns. If the connection ends
        // before "go", the loop ends too and velto is answered as usual.
        while (read_line(line)) {
            // Parsed without exceptions: a broken line gives a value that is not an object and
            // falls through to answer, which reports the error.
            json op = json::parse(line, nullptr, false);
            if (op.is_object() && op.value("op", "") == "go") {
                // "go" has to be answered before the loop is left, as the test expects one answer
                // per op. It does nothing else, so the answer is its id alone.
                send_line({{"id", op.value("id", json(nullptr))}});
                break;
            }
            answer(line);
        }
        // Waiting for input would block velto's window, so a separate thread does the reading and
        // only posts each line. The ops still run on the UI thread, in the order they were sent.
        // The thread ends when the connection does.
        std::thread([] {
            std::string line;
            while (read_line(line)) {
                // The line is copied into the task, because the variable is overwritten by the
                // next read before the task may have run.
                post([line] { answer(line); });
            }
        }).detach();
        return true;
    }();
    return ok;
}

void write_report() {
    char path[MAX_PATH] = {};
    // No report is written unless the variable is set.
    if (GetEnvironmentVariableA("VELTO_WEBVIEW2_STANDIN_REPORT", path, sizeof path) == 0) return;
    // No lock: at process exit the other threads are gone, perhaps holding it.
    const std::string text = "{\"live\": " + std::to_string(live_objects.load()) +
                             ", \"leaked_handlers\": " + std::to_string(leaked_handlers.load()) +
                             ", \"leaked_streams\": " + std::to_string(leaked_streams.load()) +
                             ", \"other_calls\": " + std::to_string(other_calls.load()) + "}\n";
    // A report already at this path is replaced.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    // The out pointer is cleared right after this check, so every failure below leaves velto with
    // null.
    if (version == nullptr) return E_POINTER;
    *version = nullptr;
    // Reads to velto as if no WebView2 runtime were installed.
    if (!connected()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Asked only after connected has returned, because the setup ops that script this failure run
    // inside it.
    if (HRESULT code = take_failure("version"); FAILED(code)) return code;
    *version = co_string(L"120.0.0.0 stand-in");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Without a handler there is nobody to tell the outcome, so the call fails before anything is
    // recorded.
    if (done == nullptr) return E_POINTER;
    if (!connected()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Kept for the state op even if the creation is about to fail; the options and the browser
    // folder are not looked at.
    user_data_folder = utf8(data_folder);
    // Taken now and carried into the completion: the call itself still returns S_OK, and velto
    // learns of the failure through its handler.
    const HRESULT code = take_failure("environment");
    complete("environment",
             [code, done = std::make_shared<Foreign<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(
                        handler(done))] {
                 // Created only when the completion runs, so while the test holds it there is no
                 // environment yet. As with the controller, the object lives on only if velto
                 // takes a reference inside Invoke.
                 ComRef<Environment> environment;
                 if (SUCCEEDED(code)) {
                     environment = make<Environment>();
                     ++environments_created;
                 }
                 (*done)->Invoke(code, environment.get());
                 done->reset();
                 // Sent once velto's handler has returned, for failures as well, with the code it
                 // was given.
                 emit({{"event", "environment"}, {"hr", code}});
             });
    return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // The report is written as the DLL leaves the process, after velto's own cleanup has had its
    // chance to release things. The loader lock is held here, so write_report must keep to plain
    // file calls and load no other DLL.
    if (reason == DLL_PROCESS_DETACH) write_report();
    return TRUE;
}
