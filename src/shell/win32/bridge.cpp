#include "shell/win32/bridge.h"

#include <cstdint>
#include <utility>
#include <variant>

#include "app/invoke_script.h"
#include "app/navigation_policy.h"
#include "app/web_messages.h"
#include "shell/win32/text.h"

namespace velto::win32 {
namespace {

// Replies posted from worker threads to the UI thread's reply window.
constexpr UINT reply_message = WM_APP + 1;
constexpr const wchar_t* reply_class = L"velto.replies";

}  // namespace

struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
    Application& app;
    ComRef<ICoreWebView2> view;  // null once detached
    std::string origin;
    std::string token = new_call_token();
    PendingCalls<Json> calls;  // the page's ids, by ticket
    HWND replies = nullptr;    // message-only window on the UI thread
    std::function<void()> page_called;

    State(Application& a, ICoreWebView2* v, std::string o)
        : app(a), view(ComRef<ICoreWebView2>::share(v)), origin(std::move(o)) {}

    void send(const Json& id, const CommandReply& reply) {
        if (!view) return;
        const std::wstring text = widen(web_message_reply(id, reply.success, reply.value_json()));
        view->PostWebMessageAsString(text.c_str());
    }

    void settle(std::uint64_t ticket, const CommandReply& reply) {
        if (auto id = calls.close(ticket)) send(*id, reply);
    }

    void fail_all() {
        const auto failure = CommandReply::failure(page_replaced_text);
        for (const Json& id : calls.take_all()) send(id, failure);
    }

    void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
};

namespace {

struct ReplyJob {
    std::weak_ptr<Bridge::State> bridge;
    std::uint64_t ticket;
    CommandReply reply;
};

// A message-only window: its queue keeps the order in which workers post,
// and unlike thread messages its messages survive modal loops (a menu, a
// window being dragged).
LRESULT CALLBACK reply_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == reply_message) {
        std::unique_ptr<ReplyJob> job(reinterpret_cast<ReplyJob*>(lparam));
        if (auto bridge = job->bridge.lock()) bridge->settle(job->ticket, job->reply);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_reply_window() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = reply_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = reply_class;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExW(0, reply_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

}  // namespace

void Bridge::State::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the app's own page may call its commands; anything else is not
    // answered at all.
    CoString source;
    if (FAILED(args->get_Source(source.put())) || !is_app_url(origin, narrow(source.get()))) return;
    if (page_called) page_called();
    CoString message;
    if (FAILED(args->TryGetWebMessageAsString(message.put()))) return;  // the script only sends text
    const std::wstring_view wide = message.get();
    if (wide.size() > max_web_message_chars) return;

    ParsedWebMessage parsed = parse_web_message(narrow(wide), token);
    if (auto* refusal = std::get_if<WebMessageRefusal>(&parsed)) {
        send(refusal->id, CommandReply::failure(refusal->text));
        return;
    }
    auto* call = std::get_if<WebMessageCall>(&parsed);
    if (call == nullptr) return;  // no id to answer
    const std::uint64_t ticket = calls.open(call->id);
    std::weak_ptr<State> self = weak_from_this();
    HWND window = replies;
    app.invoke(call->name, call->args_json, [self, ticket, window](CommandReply result) {
        auto* job = new ReplyJob{self, ticket, std::move(result)};
        if (!PostMessageW(window, reply_message, 0, reinterpret_cast<LPARAM>(job))) delete job;
    });
}

std::unique_ptr<Bridge> Bridge::install(Application& app, ICoreWebView2* view, std::string origin, Hooks hooks,
                                        std::string& error) {
    auto state = std::make_shared<State>(app, view, std::move(origin));
    state->page_called = std::move(hooks.page_called);
    state->replies = create_reply_window();
    if (state->replies == nullptr) {
        error = "cannot create the reply window: " + describe_hresult(HRESULT_FROM_WIN32(GetLastError()));
        return nullptr;
    }
    const std::wstring script = widen(invoke_script(BridgeTransport::webview2_web_messages, state->token));
    // Documents see the script only once its completion has come.
    HRESULT result = view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [added = hooks.script_added](HRESULT code, LPCWSTR) {
                                if (added) added(code);
                                return S_OK;
                            })
                            .get());
    if (SUCCEEDED(result)) {
        std::weak_ptr<State> weak = state;
        EventRegistrationToken token;
        result = view->add_WebMessageReceived(
            make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    if (auto bridge = weak.lock()) bridge->receive(args);
                    return S_OK;
                })
                .get(),
            &token);
    }
    if (FAILED(result)) {
        error = "cannot install the command bridge: " + describe_hresult(result);
        DestroyWindow(state->replies);
        return nullptr;
    }
    return std::unique_ptr<Bridge>(new Bridge(std::move(state)));
}

Bridge::~Bridge() {
    state_->fail_all();
    state_->view.reset();
    if (state_->replies != nullptr) DestroyWindow(state_->replies);
}

void Bridge::page_replaced() { state_->fail_all(); }

void Bridge::detach() {
    state_->calls.take_all();
    state_->view.reset();
}

}  // namespace velto::win32
