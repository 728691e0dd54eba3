// The command bridge's transport on WebView2: the invoke script posts each
// call as a web message with an id, and its one reply comes back on the UI
// thread as a web message with that id.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/application.h"
#include "shell/common/origin.h"
#include "shell/common/page_bridge.h"
#include "shell/win32/webview2.h"

namespace velto::win32 {

class Bridge {
public:
    struct Hooks {
        // The script is in place (or could not be added): documents created
        // from now on get the invoke script. Called once, later, on the UI thread.
        std::function<void(HRESULT)> script_added;
        // A message came from a document of the origin.
        std::function<void()> page_called;
    };

    // Injects the invoke script into every top-level document of `view` and
    // answers the calls whose source is a document of `origin`. UI thread
    // only; `app` outlives the bridge.
    static std::unique_ptr<Bridge> install(Application& app, ICoreWebView2* view, Origin origin, Hooks hooks,
                                           std::string& error);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The bridge core, which the shell tells when the page is replaced.
    std::weak_ptr<PageBridge> core() const;

    // The view has gone: nothing more is sent to it.
    void detach();

    struct State;

private:
    explicit Bridge(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velto::win32
