#pragma once

#include <optional>
#include <string_view>

namespace velto {

enum class DeviceKind { phone, tablet, computer };

// "phone", "tablet" or "computer": the text the page receives as `type`.
std::string_view device_kind_text(DeviceKind kind);

// Classifies a device by its display name (UTF-8): the first keyword of the
// ordered table found anywhere in the Unicode lower-cased name decides.
// Nothing when no keyword occurs: such a device is not listed.
std::optional<DeviceKind> device_kind_for_name(std::string_view name);

}  // namespace velto
