#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/device_kind.h"

namespace velto {
namespace {

struct KindCase {
    std::string name;
    std::optional<DeviceKind> kind;
};

TEST(DeviceKind, ClassifiesByTheFirstKeywordOfTheTable) {
    const KindCase cases[] = {
        {"iPhone 15", DeviceKind::phone},
        {"iPad Air", DeviceKind::tablet},
        {"MacBook Pro", DeviceKind::computer},
        {"Galaxy Tab S9", DeviceKind::phone},       // "galaxy" comes before "tab"
        {"Surface Laptop 5", DeviceKind::computer},
        {"DESKTOP-7Q2M", DeviceKind::computer},
        {"MY PHONE", DeviceKind::phone},
        {"Studio Headphones", DeviceKind::phone},   // substring inside a word counts
        {"Table Lamp", DeviceKind::tablet},
        {"Epcot", DeviceKind::computer},            // "pc" inside a word
        {"Mobile Tablet Laptop", DeviceKind::phone},
        {"Aurora 8", std::nullopt},
        {"Car Kit", std::nullopt},
        {"", std::nullopt},
        {"p h o n e", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_kind_for_name(c.name), c.kind) << c.name;
    }
}

TEST(DeviceKind, LowerCasesWithFullUnicodeMappings) {
    const KindCase cases[] = {
        {"MACBOO\u212A", DeviceKind::computer},            // Kelvin sign lower-cases to k
        {"\uFF30\uFF28\uFF2F\uFF2E\uFF25", std::nullopt},  // full-width PHONE stays full-width
        {"TABLE\u0130", DeviceKind::tablet},
        {"\u0130PHONE", DeviceKind::phone},
        {"\xff\xfe PHONE", DeviceKind::phone},                // invalid UTF-8 does not stop matching
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_kind_for_name(c.name), c.kind) << c.name;
    }
}

TEST(DeviceKind, DotlessCapitalIMapsWithoutTailoring) {
    // Turkish tailoring would turn "I" into dotless "ı" and miss "iphone";
    // the default mapping does not.
    EXPECT_EQ(device_kind_for_name("IPHONE"), DeviceKind::phone);
    // U+0130 lower-cases to "i" followed by U+0307, which splits "ipad".
    EXPECT_EQ(device_kind_for_name("\u0130PAD"), std::nullopt);
}
}  // namespace
}  // namespace velto
