// Looks arbitrary request paths up in a small table: every answer must be a
// key of the table with the content type of that key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/assets.h"

namespace velto {
AssetTable fixture_assets();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    auto asset = velto::lookup_asset(velto::fixture_assets(), path);
    if (!asset) std::abort();  // "/index.html" exists, so the last fallback always answers
    bool known = false;
    for (const auto& entry : velto::fixture_assets()) known |= entry.key == asset->key;
    if (!known || asset->content_type != velto::content_type_for(asset->key)) std::abort();
    return 0;
}
