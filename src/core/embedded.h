#pragma once

#include <span>

#include "core/assets.h"

namespace velto {

// Generated at build time from page/dist and icons/32x32.png.
AssetTable page_assets();
std::span<const unsigned char> app_icon_png();

}  // namespace velto
