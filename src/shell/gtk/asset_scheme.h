// Serves the embedded page under <scheme>://<host>/ from the asset table.
#pragma once

#include <webkit2/webkit2.h>

#include "core/assets.h"
#include "shell/gtk/app_origin.h"

namespace velto::gtk {

// Registers the scheme on `context`; must run before the first load. The
// table and origin must outlive the context (both live for the process).
void register_asset_scheme(WebKitWebContext* context, const AppOrigin& origin, AssetTable assets);

}  // namespace velto::gtk
