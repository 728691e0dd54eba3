// The GTK desktop shell: startup, the window, the page, the tray and exit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/device_runtime.h"

namespace velto::gtk {

// What a variant of the app may ask of the running shell. Main thread only.
struct ShellAccess {
    // The app's one view; creates the window "main" first when it does not
    // exist yet (a driver may connect before the first turn of the loop).
    std::function<WebKitWebView*()> main_view;
    // Ends the app with code 0, as closing its window does.
    std::function<void()> end;
};

// A build of velto beside the shipped one (the WebDriver test build, the
// benchmark build), from its own entry file. The shipped app has none.
class ShellVariant {
public:
    virtual ~ShellVariant() = default;
    // A driver runs the view: it is created under automation and starts on
    // about:blank for the driver to navigate, and WebKit's inspector
    // environment is left as it is. Without, velto opens no inspector
    // whatever its environment says.
    virtual bool automated() const { return false; }
    // The web context right after it is created, before its inspector
    // server can take a connection.
    virtual void context_created(WebKitWebContext* /*context*/, ShellAccess /*access*/) {}
    // The main view, once it exists and before its first load.
    virtual void view_created(WebKitWebContext* /*context*/, WebKitWebView* /*view*/) {}
    // An HTML document of the variant's own, served at `path` of the app's
    // origin before the page's assets are asked; none by default.
    virtual std::optional<std::string> document(std::string_view /*path*/) const { return std::nullopt; }
};

// Assembles and runs velto over `runtime` (with `variant`, which lives to
// the end of the process). Does not return: the process ends with the exit
// code requested (0 on window close and "Quit"), or 101 on a fatal error.
[[noreturn]] void run(std::shared_ptr<DeviceRuntime> runtime, ShellVariant* variant = nullptr);

}  // namespace velto::gtk
