// The page's way to the commands on WebView2: window.velto.invoke(name,
// argsJson) posts a web message with an id and the script's token; each
// call goes to the application and its one reply comes back on the UI
// thread as a web message.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/application.h"
#include "shell/win32/webview2.h"

namespace velto::win32 {

class Bridge {
public:
    struct Hooks {
        // The script is in place (or could not be added): documents created
        // from now on have window.velto. Called once, later, on the UI thread.
        std::function<void(HRESULT)> script_added;
        // A message came from a document of the origin.
        std::function<void()> page_called;
    };

    // Injects window.velto into every top-level document of `view` and
    // answers the calls whose source is a document of `origin`. UI thread
    // only; `app` outlives the bridge.
    static std::unique_ptr<Bridge> install(Application& app, ICoreWebView2* view, std::string origin, Hooks hooks,
                                           std::string& error);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The page is about to be replaced: every open call is failed now, and
    // results that arrive for them later are dropped.
    void page_replaced();

    // The view has gone: nothing more is sent to it.
    void detach();

    struct State;

private:
    explicit Bridge(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace velto::win32
