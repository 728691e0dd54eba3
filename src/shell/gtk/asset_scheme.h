// Serves the embedded page from the asset table under a URI scheme of our
// own: velto://localhost/.
#pragma once

#include <webkit2/webkit2.h>

#include "core/assets.h"
#include "shell/common/origin.h"

namespace velto::gtk {

// Where the page lives in the GTK shell. WebKit serves a scheme that a
// program registers only to that program's own web views.
Origin page_origin();

// Registers `origin`'s scheme on `context`; must run before the first load.
// The table must outlive the context (it lives for the process).
void register_asset_scheme(WebKitWebContext* context, const Origin& origin, AssetTable assets);

}  // namespace velto::gtk
