#include "shell/win32/bridge.h"

#include <optional>
#include <string_view>
#include <utility>

#include "shell/win32/text.h"
#include "shell/win32/web_message_transport.h"
#include "win/handles.h"

namespace velto::win32 {
namespace {

// Tasks posted from worker threads to the UI thread's task window.
constexpr UINT task_message = WM_APP + 1;
constexpr const wchar_t* task_class = L"velto.replies";

// A message-only window: its queue keeps the order in which workers post,
// and unlike thread messages its messages survive modal loops (a menu, a
// window being dragged).
LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == task_message) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_task_window() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = task_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = task_class;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExW(0, task_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

// Where the view answers: web messages to the view, as long as it is there.
struct Channel {
    ComRef<ICoreWebView2> view;  // null once detached
};

// Replies travel by message and are matched by id, so a message that gets
// no reply gets nothing at all.
class WebMessageAnswer final : public PageBridge::Answer {
public:
    explicit WebMessageAnswer(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    void reply(std::string text) override {
        if (!channel_->view) return;
        const std::wstring wide = widen(text);
        channel_->view->PostWebMessageAsString(wide.c_str());
    }
    void refuse(std::string_view) override {}

private:
    std::shared_ptr<Channel> channel_;
};

// One message from the view, handed to the core as UTF-8.
void receive(PageBridge& core, const std::shared_ptr<Channel>& channel,
             ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString source;
    if (FAILED(args->get_Source(source.put()))) return;
    CoString message;
    std::optional<std::string> text;
    // A runaway message stays off the UI thread: not even converted.
    if (SUCCEEDED(args->TryGetWebMessageAsString(message.put())) &&
        std::wstring_view(message.get()).size() <= max_web_message_chars) {
        text = narrow(message.get());
    }
    core.receive(narrow(source.get()), text ? std::optional<std::string_view>(*text) : std::nullopt,
                 std::make_unique<WebMessageAnswer>(channel));
}

}  // namespace

struct Bridge::State {
    win::Window tasks;  // message-only window on the UI thread
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    // Declared last, so it goes first: it fails what is still open while
    // the view can be told.
    std::shared_ptr<PageBridge> core;
};

Bridge::Bridge(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Bridge> Bridge::install(Application& app, ICoreWebView2* view, Origin origin, Hooks hooks,
                                        std::string& error) {
    auto state = std::make_unique<State>();
    state->tasks = win::Window(create_task_window());
    if (!state->tasks) {
        error = "cannot create the reply window: " + describe_hresult(HRESULT_FROM_WIN32(GetLastError()));
        return nullptr;
    }
    state->channel->view = ComRef<ICoreWebView2>::share(view);
    HWND tasks = state->tasks.get();
    state->core = PageBridge::create(app, std::move(origin),
                                     {web_message_transport(), CallIds::required,
                                      [tasks](std::function<void()> task) {
                                          auto* posted = new std::function<void()>(std::move(task));
                                          if (!PostMessageW(tasks, task_message, 0, reinterpret_cast<LPARAM>(posted)))
                                              delete posted;
                                      }},
                                     std::move(hooks.page_called));
    const std::wstring script = widen(state->core->script());
    // Documents see the script only once its completion has come.
    HRESULT result = view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [added = hooks.script_added](HRESULT code, LPCWSTR) {
                                if (added) added(code);
                                return S_OK;
                            })
                            .get());
    if (SUCCEEDED(result)) {
        EventRegistrationToken token;
        result = view->add_WebMessageReceived(
            make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                [weak = std::weak_ptr<PageBridge>(state->core), channel = state->channel](
                    ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    if (auto core = weak.lock()) receive(*core, channel, args);
                    return S_OK;
                })
                .get(),
            &token);
    }
    if (FAILED(result)) {
        error = "cannot install the command bridge: " + describe_hresult(result);
        return nullptr;
    }
    return std::unique_ptr<Bridge>(new Bridge(std::move(state)));
}

Bridge::~Bridge() = default;

std::weak_ptr<PageBridge> Bridge::core() const { return state_->core; }

void Bridge::detach() {
    state_->core->detach();
    state_->channel->view.reset();
}

}  // namespace velto::win32
