#pragma once

#include <span>

#include "core/assets.h"

namespace velto {

// Defined by sources the build generates (tools/embed_assets).
AssetTable page_assets();                       // page/dist, Brotli-compressed
std::span<const unsigned char> app_icon_png();  // icons/32x32.png as is

}  // namespace velto
