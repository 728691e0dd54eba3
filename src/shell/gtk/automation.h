// WebDriver support, linked into the test variant (velto-automation) only.
#pragma once

#include <webkit2/webkit2.h>

namespace velto::gtk {

// Allows automation on `context` and answers every session's request for a
// browsing context with `view`, the app's one view.
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace velto::gtk
