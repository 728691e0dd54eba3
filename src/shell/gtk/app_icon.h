// The application icon as a pixbuf, decoded from the embedded PNG.
#pragma once

#include <span>
#include <string>
#include <variant>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velto::gtk {

// Decodes `png` into an RGBA pixbuf (an alpha channel is added when the
// image has none). Returns a new reference, or the decoder's error text.
std::variant<GdkPixbuf*, std::string> load_app_icon(std::span<const unsigned char> png);

}  // namespace velto::gtk
