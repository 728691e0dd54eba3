// The page's way to the commands: window.velto.invoke(name, argsJson) posts to a
// reply-style script message handler; each call goes to the application and
// its one reply goes back on the main thread, in the message's own context.
#pragma once

#include <cstdint>
#include <memory>

#include <webkit2/webkit2.h>

#include "app/application.h"
#include "shell/gtk/app_origin.h"

namespace velto::gtk {

class Bridge {
public:
    // Injects window.velto into every top-level document of `view` and
    // answers its calls through `app`. Main thread only; `app` outlives this.
    Bridge(Application& app, WebKitWebView* view, AppOrigin origin);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velto::gtk
