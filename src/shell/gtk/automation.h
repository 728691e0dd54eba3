// WebDriver support, linked into the test variant (velto-automation) only.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/shell.h"

namespace velto::gtk {

// Allows automation on `context` and answers every session's request for a
// browsing context with the app's one view. The app ends when its view is
// closed by the driver or when the session goes (the driver ended it, or
// the driver itself is gone), so an app a driver started never outlives it.
void allow_automation(WebKitWebContext* context, AutomationHost host);

}  // namespace velto::gtk
