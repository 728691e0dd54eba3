/*
 * Guesses a device's kind from its name by searching the lowered name for keywords, and gives the
 * text for each kind. The first matching row of the table decides, so reordering rows changes
 * results.
 */
#include "catalogue/device_kind.h"

#include <string>

#include "core/lower_case.h"

namespace velto {
namespace {

struct KeywordRow {
    // Must be lower case, because it is compared with an already lowered name.
    std::string_view keyword;
    DeviceKind kind;
};

// Order matters: phones before tablets before computers, so "Galaxy Tab"
// is a phone.
constexpr KeywordRow kKeywords[] = {
    {"phone", DeviceKind::phone},     {"iphone", DeviceKind::phone},
    {"android", DeviceKind::phone},   {"galaxy", DeviceKind::phone},
    {"mobile", DeviceKind::phone},    {"tablet", DeviceKind::tablet},
    {"ipad", DeviceKind::tablet},     {"tab", DeviceKind::tablet},
    {"laptop", DeviceKind::computer}, {"desktop", DeviceKind::computer},
    {"computer", DeviceKind::computer}, {"macbook", DeviceKind::computer},
    {"surface", DeviceKind::computer}, {"pc", DeviceKind::computer},
};

}  // namespace

std::string_view device_kind_text(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::phone: return "phone";
    case DeviceKind::tablet: return "tablet";
    case DeviceKind::computer: return "computer";
    }
    return "";
}

std::optional<DeviceKind> device_kind_for_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const std::string lowered = lower_case(name);
    for (const auto& row : kKeywords) {
        // Matches anywhere in the name, even inside a word: "Surface Tablet" hits the "tablet" row
        // before "surface" is tried, so it is a tablet.
        if (lowered.find(row.keyword) != std::string::npos) return row.kind;
    }
    return std::nullopt;
}

}  // namespace velto
