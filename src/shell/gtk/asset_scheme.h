// Serves the embedded page from the asset table under a URI scheme of our
// own: velto://localhost/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/assets.h"
#include "shell/common/origin.h"

namespace velto::gtk {

// Where the page lives in the GTK shell. WebKit serves a scheme that a
// program registers only to that program's own web views.
Origin page_origin();

// An HTML document for a request path, asked before the table.
using ExtraDocuments = std::function<std::optional<std::string>(std::string_view path)>;

// Registers `origin`'s scheme on `context`; must run before the first load.
// The table must outlive the context (it lives for the process).
void register_asset_scheme(WebKitWebContext* context, const Origin& origin, AssetTable assets,
                           ExtraDocuments extra = {});

}  // namespace velto::gtk
