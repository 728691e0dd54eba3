// The command bridge's transport on WebKitGTK: the invoke script posts each
// call to a reply-style script message handler, and the call's one reply
// goes back through that message's own reply, on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/application.h"
#include "shell/common/origin.h"
#include "shell/common/page_bridge.h"

namespace velto::gtk {

class Bridge {
public:
    // Injects the invoke script into every top-level document of `origin` in
    // `view` and answers its calls through `app`; `page_called` runs when a
    // document of the origin posts. Main thread only; `app` outlives this.
    Bridge(Application& app, WebKitWebView* view, Origin origin, std::function<void()> page_called = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The bridge core, which the shell tells when the page is replaced.
    std::weak_ptr<PageBridge> core() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velto::gtk
