// The GTK desktop shell: startup, the window, the page, the tray and exit.
#pragma once

#include <webkit2/webkit2.h>

namespace velto::gtk {

struct ShellOptions {
    // Test variant only: given the context and the main view before anything
    // loads, lets WebDriver drive the app. When set, the view is created
    // under automation and starts on about:blank for the driver to navigate.
    void (*allow_automation)(WebKitWebContext* context, WebKitWebView* view) = nullptr;
    // Benchmark variant only: given the context and the main view at the
    // same point, adds its measuring probe. Changes nothing else.
    void (*instrument)(WebKitWebContext* context, WebKitWebView* view) = nullptr;
};

// Assembles and runs velto. Does not return: the process ends with the exit
// code requested (0 on window close and "Quit"), or 101 on a fatal error.
[[noreturn]] void run(const ShellOptions& options = {});

}  // namespace velto::gtk
