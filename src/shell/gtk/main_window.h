// The window "main": a toplevel holding the web view, shaped by the
// compiled-in window definition.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/config.h"

namespace velto::gtk {

struct MainWindow {
    GtkWindow* window;
    WebKitWebView* view;
};

// The app's web view with the settings every view of the page gets (the
// benchmarks' bare window uses it too, so both are set up alike).
WebKitWebView* create_app_view(const WindowConfig& config, WebKitWebContext* context,
                               bool controlled_by_automation);

// Creates the window and its view (not yet loading anything) and shows it
// when the definition says so. `controlled_by_automation` is for the test
// variant only: WebKit accepts a WebDriver session only on such a view.
MainWindow create_main_window(const WindowConfig& config, WebKitWebContext* context, GdkPixbuf* icon,
                              bool controlled_by_automation);

}  // namespace velto::gtk
