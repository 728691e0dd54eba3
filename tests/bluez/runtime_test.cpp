// The BlueZ runtime's operations against the mock BlueZ, one call at a time.

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bluez/bluez_error.h"
#include "platform/bluez/bluez_runtime.h"
#include "sim_env.h"

namespace velto::testing {
namespace {

// These paths are built before main runs. That works because default_device reads a constexpr
// table and so depends on no other file's start-up order. The phone is index 0 of that table,
// giving /org/bluez/hci0/dev_F0_5C_77_10_00_00.
const std::string phone = default_device("Pixel 8 Phone");
const std::string tablet = default_device("iPad Air");
const std::string laptop = default_device("MacBook Pro");
const std::string headset = default_device("Bose QC45");
const std::string car_kit = default_device("Car Kit");
// The number counts the fixture's --device arguments from 0, behind the five defaults, so this is
// index 5 and its path ends in 10_00_05. Reordering those arguments means renumbering here.
const std::string unpaired = added_device(0);
const std::string failing = added_device(1);

// Flattens a collection for a whole-vector comparison, which checks order and length as well as
// content. The first index without a record ends the walk. A missing id or name becomes
// placeholder text, so the comparison fails readably instead of throwing.
std::vector<std::pair<std::string, std::string>> walk(const DeviceCollection& devices) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0;; ++i) {
        auto record = devices.get_at(i);
        if (!record) return out;
        out.emplace_back(record->id.value_or("<no id>"), record->name.value_or("<no name>"));
    }
}

// Whether the mock BlueZ holds the device connected now.
bool connected(SimBluetooth& sim, const std::string& device) {
    const auto devices = sim.connected_devices();
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// gtest builds a new fixture for each test, so every test gets its own sim. Member order matters:
// the sim is up before the runtime is made, and the runtime is destroyed before the sim stops.
class BluezRuntimeTest : public ::testing::Test {
protected:
    SimBluetooth sim{{"--with-defaults", "--device", "Spare Phone|unpaired", "--device", "Broken Phone|fail-connect"}};
    std::shared_ptr<DeviceRuntime> runtime = make_bluez_runtime();

    // A fatal failure here makes gtest skip the test body, which would otherwise run against a bus
    // that is not there.
    void SetUp() override { ASSERT_TRUE(sim.started()); }
};

TEST_F(BluezRuntimeTest, SelectorsEnumeratePairedDevicesInBluezOrder) {
    auto all = runtime->find_all(runtime->bluetooth_device_selector().value());
    ASSERT_TRUE(all.ok()) << all.error().text();
    // The unpaired phone appears in neither list. The headset and car kit are paired but are no
    // audio sources, so they drop out of the second list. The device that fails to connect stays
    // in both, since its fault shows only when it is started.
    const std::vector<std::pair<std::string, std::string>> paired{
        {phone, "Pixel 8 Phone"}, {tablet, "iPad Air"},     {laptop, "MacBook Pro"},
        {headset, "Bose QC45"},   {car_kit, "Car Kit"},     {failing, "Broken Phone"}};
    EXPECT_EQ(walk(*all.value()), paired);

    auto playback = runtime->find_all(runtime->playback_device_selector().value());
    ASSERT_TRUE(playback.ok()) << playback.error().text();
    const std::vector<std::pair<std::string, std::string>> sources{
        {phone, "Pixel 8 Phone"}, {tablet, "iPad Air"}, {laptop, "MacBook Pro"}, {failing, "Broken Phone"}};
    EXPECT_EQ(walk(*playback.value()), sources);
}

TEST_F(BluezRuntimeTest, UnknownSelectorIsAnError) {
    for (const std::string selector : {"", "bluez:everything", "System.Devices.Aep.IsPaired:=System.StructuredQueryType.Boolean#True"}) {
        auto result = runtime->find_all(selector);
        ASSERT_FALSE(result.ok()) << selector;
        EXPECT_EQ(result.error().code, bluez::code_invalid_argument);
        EXPECT_EQ(result.error().description, "Unknown device selector: " + selector);
    }
}

TEST_F(BluezRuntimeTest, LookupsByIdReadTheDeviceObject) {
    EXPECT_EQ(runtime->create_from_id(tablet).value().name.value(), "iPad Air");
    // A lookup by id also reaches a device that the selectors leave out.
    EXPECT_EQ(runtime->create_from_id(unpaired).value().name.value(), "Spare Phone");

    // Ids come from the page: unknown objects, non-devices and texts that are
    // no object path at all are errors, never a crash.
    for (const std::string id : {"/org/bluez/hci0/dev_00_00_00_00_00_00", "/org/bluez/hci0", "/",
                                 "not a path", "", "/org/bluez/hci0/", "/org/bluez//hci0"}) {
        auto record = runtime->create_from_id(id);
        ASSERT_FALSE(record.ok()) << id;
        EXPECT_TRUE(record.error().code == bluez::code_not_found || record.error().code == bluez::code_invalid_argument)
            << record.error().text();
        // The same bad ids give a different result here: success holding a null pointer, not an
        // error. Callers of try_create_playback_connection have to check both.
        auto connection = runtime->try_create_playback_connection(id);
        ASSERT_TRUE(connection.ok()) << id << ": " << connection.error().text();
        EXPECT_EQ(connection.value(), nullptr) << id;
    }
}

TEST_F(BluezRuntimeTest, StartedConnectionConnectsAndReleaseDisconnectsTheProfile) {
    auto created = runtime->try_create_playback_connection(tablet);
    ASSERT_TRUE(created.ok() && created.value());
    // Moved, not copied, so that no second reference stays behind in the result. The thread below
    // then drops the last one.
    std::shared_ptr<PlaybackConnection> connection = std::move(created.value());
    EXPECT_TRUE(sim.calls(tablet, "ConnectProfile").empty()) << "created is not started";
    EXPECT_FALSE(sim.has_transport_for(tablet));

    ASSERT_TRUE(connection->start().ok());
    EXPECT_EQ(sim.calls(tablet, "ConnectProfile"), std::vector<std::string>{audio_source});
    EXPECT_TRUE(sim.has_transport_for(tablet));
    EXPECT_TRUE(connected(sim, tablet));

    // The last reference may go on any thread.
    std::thread([c = std::move(connection)]() mutable { c.reset(); }).join();
    // There is no wait before this check: the profile has to be let go by the time reset returns,
    // and join makes that visible here.
    EXPECT_EQ(sim.calls(tablet, "DisconnectProfile"), std::vector<std::string>{audio_source});
    EXPECT_FALSE(sim.has_transport_for(tablet));
}

// Each block ends by destroying its connection, one never started and one whose start failed.
// Neither holds the profile, so neither may send DisconnectProfile.
TEST_F(BluezRuntimeTest, ConnectionThatNeverStartedDisconnectsNothing) {
    {
        auto connection = runtime->try_create_playback_connection(phone).value();
        ASSERT_NE(connection, nullptr);
    }
    {
        auto connection = runtime->try_create_playback_connection(failing).value();
        auto started = connection->start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().text(),
                  "org.bluez.Error.Failed: br-connection-profile-unavailable. " +
                      std::string(bluez::profile_unavailable_hint) + " (0x80004005)");
        EXPECT_FALSE(sim.has_transport_for(failing));
        EXPECT_FALSE(connected(sim, failing));
    }
    EXPECT_EQ(sim.calls(failing, "ConnectProfile").size(), 1u);
    EXPECT_TRUE(sim.calls(phone, "DisconnectProfile").empty());
    EXPECT_TRUE(sim.calls(failing, "DisconnectProfile").empty());
}

TEST_F(BluezRuntimeTest, StartConnectsTheProfileOfItsOwnDeviceOnly) {
    // Both objects exist before either starts, so a start that reached beyond its own device would
    // show up on the laptop.
    auto on_phone = runtime->try_create_playback_connection(phone).value();
    auto on_laptop = runtime->try_create_playback_connection(laptop).value();
    ASSERT_TRUE(on_phone->start().ok());
    EXPECT_TRUE(sim.has_transport_for(phone));
    EXPECT_FALSE(sim.has_transport_for(laptop));
    EXPECT_TRUE(sim.calls(laptop, "ConnectProfile").empty());
    EXPECT_FALSE(connected(sim, laptop));
}

TEST_F(BluezRuntimeTest, ConnectionObjectsOfOneDeviceShareItsProfile) {
    auto first = runtime->try_create_playback_connection(tablet).value();
    auto second = runtime->try_create_playback_connection(tablet).value();
    ASSERT_TRUE(first->start().ok());
    ASSERT_TRUE(first->start().ok()) << "starting a started object again asks BlueZ nothing";
    auto shared = second->start();
    ASSERT_TRUE(shared.ok()) << "AlreadyConnected counts as started: " << shared.error().text();
    // Two calls for three starts: one from the first object's first start and one from the second
    // object. The repeated start of the first adds none.
    EXPECT_EQ(sim.calls(tablet, "ConnectProfile").size(), 2u);
    EXPECT_TRUE(sim.has_transport_for(tablet));

    first.reset();
    EXPECT_TRUE(sim.calls(tablet, "DisconnectProfile").empty()) << "the second object still holds the profile";
    EXPECT_TRUE(sim.has_transport_for(tablet));
    second.reset();
    EXPECT_EQ(sim.calls(tablet, "DisconnectProfile"), std::vector<std::string>{audio_source});
    EXPECT_FALSE(sim.has_transport_for(tablet));
}

TEST_F(BluezRuntimeTest, ListingLooksConnectionStatusUpInItsOwnSnapshot) {
    auto listed = runtime->find_all(runtime->bluetooth_device_selector().value());
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    const DeviceCollection& devices = *listed.value();
    // The phone is connected in the sim's default set; no test step connects it.
    EXPECT_EQ(devices.bluetooth_connection_status(phone).value(), BluetoothConnectionStatus::connected);
    EXPECT_EQ(devices.bluetooth_connection_status(tablet).value(), BluetoothConnectionStatus::disconnected);
    // Any device object of the snapshot, listed or not; others are unknown.
    EXPECT_EQ(devices.bluetooth_connection_status(unpaired).value(), BluetoothConnectionStatus::disconnected);
    // Unlike the lookups by id, malformed text gets the same code as an unknown object, because
    // the id is just searched for in the snapshot.
    for (const std::string id : {"/org/bluez/hci0/dev_00_00_00_00_00_00", "/org/bluez/hci0", "not a path", ""}) {
        auto status = devices.bluetooth_connection_status(id);
        ASSERT_FALSE(status.ok()) << id;
        EXPECT_EQ(status.error().code, bluez::code_not_found) << id;
    }

    // Nothing is asked again: a change after the enumeration is not seen.
    auto connection = runtime->try_create_playback_connection(tablet).value();
    ASSERT_TRUE(connection->start().ok());
    EXPECT_TRUE(connected(sim, tablet));
    // The mock has just reported the tablet connected, so the old answer shows that the status
    // comes from the stored snapshot.
    EXPECT_EQ(devices.bluetooth_connection_status(tablet).value(), BluetoothConnectionStatus::disconnected);
}

}  // namespace
}  // namespace velto::testing
