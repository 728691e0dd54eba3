// The application icon as a pixbuf, decoded from the embedded PNG.
#pragma once

#include <span>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/result.h"
#include "glib/owned.h"

namespace velto::gtk {

// Decodes `png` into an RGBA pixbuf (an alpha channel is added when the
// image has none), or says why it could not.
Result<glib::Object<GdkPixbuf>, std::string> load_app_icon(std::span<const unsigned char> png);

}  // namespace velto::gtk
