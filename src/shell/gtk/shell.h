// The GTK desktop shell: startup, the window, the page, the tray and exit.
#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

#include "platform/device_runtime.h"

namespace velto::gtk {

// What the test variant's automation support may ask of the running app.
// Main thread only.
struct AutomationHost {
    // The app's one view; creates the window "main" first when it does not
    // exist yet (a driver may connect before the first turn of the loop).
    std::function<WebKitWebView*()> main_view;
    // Ends the app with code 0, as closing its window does.
    std::function<void()> end;
};

struct ShellOptions {
    // Test variant only: given the context right after it is created, before
    // its inspector server can take a connection, lets WebDriver drive the
    // app through `host`. When set, the view is created under automation and
    // starts on about:blank for the driver to navigate. Without it, velto
    // opens no inspector whatever its environment says.
    void (*allow_automation)(WebKitWebContext* context, AutomationHost host) = nullptr;
    // Benchmark variant only: given the context and the main view at the
    // same point, adds its measuring probe. Changes nothing else.
    void (*instrument)(WebKitWebContext* context, WebKitWebView* view) = nullptr;
};

// Assembles and runs velto over `runtime`. Does not return: the process ends
// with the exit code requested (0 on window close and "Quit"), or 101 on a
// fatal error.
[[noreturn]] void run(std::shared_ptr<DeviceRuntime> runtime, const ShellOptions& options = {});

}  // namespace velto::gtk
