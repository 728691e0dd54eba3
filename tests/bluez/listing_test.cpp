// The listing cases shared with the Windows Runtime tests, against the mock
// BlueZ: the replies must be the same bytes on both platforms.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/bluez/bluez_runtime.h"
#include "sim_env.h"
#include "support/app_driver.h"
#include "support/listing_cases.h"

namespace velto::testing {
namespace {

TEST(SharedListingTest, IdsAreTheMockObjectPaths) {
    for (int index : {0, 1, 5, 255, 256, 70000}) {
        EXPECT_EQ(listing_device_id(index), device_path(sim_address(index)));
    }
}

TEST(SharedListingTest, RepliesAreTheTableOnes) {
    for (const auto& listing : listing_cases()) {
        SCOPED_TRACE(listing.title);
        nlohmann::json devices = nlohmann::json::array();
        for (const auto& device : listing.devices) {
            devices.push_back({{"name", device.name}, {"connected", device.connected}});
        }
        SimBluetooth sim({"--devices-json", devices.dump()});
        ASSERT_TRUE(sim.started());
        AppDriver app{make_bluez_runtime()};
        const Reply listed = app.call("list_bluetooth_devices");
        EXPECT_TRUE(listed.success);
        EXPECT_EQ(listed.json, listing.reply);
    }
}

}  // namespace
}  // namespace velto::testing
