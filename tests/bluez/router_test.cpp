// The commands end to end: router, catalogue, session and the BlueZ runtime
// against the mock BlueZ.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listen_steps.h"
#include "platform/bluez/bluez_runtime.h"
#include "sim_env.h"
#include "support/app_driver.h"
#include "support/listing_cases.h"

namespace velto::testing {
namespace {

const std::string phone = default_device("Pixel 8 Phone");
const std::string tablet = default_device("iPad Air");
const std::string laptop = default_device("MacBook Pro");
const std::string headset = default_device("Bose QC45");  // no keyword
const std::string car_kit = default_device("Car Kit");    // no keyword

const std::vector<std::string> one_audio_source{audio_source};

class RouterTest : public ::testing::Test {
protected:
    explicit RouterTest(std::vector<std::string> sim_args = {}) : sim(std::move(sim_args)) {}
    void SetUp() override { ASSERT_TRUE(sim.started()); }

    SimBluetooth sim;
    AppDriver app{make_bluez_runtime()};
};

TEST_F(RouterTest, ListenConnectsTheAudioSourceAndStopDisconnectsIt) {
    EXPECT_EQ(app.status(), "null");
    const Reply listening = app.listen(phone);
    EXPECT_TRUE(listening.success);
    EXPECT_EQ(listening.json, "\"Listen mode activated.\"");

    ASSERT_TRUE(wait_connected(app, sim, phone));
    EXPECT_EQ(sim.calls(phone, "ConnectProfile"), one_audio_source);
    EXPECT_TRUE(sim.has_transport_for(phone));
    EXPECT_EQ(app.status(), "\"Active\"");

    const Reply stopped = app.call("stop_listening");
    EXPECT_TRUE(stopped.success);
    EXPECT_EQ(stopped.json, "\"Stopped listening.\"");
    ASSERT_TRUE(sim.wait_for_calls(phone, "DisconnectProfile", 1));
    EXPECT_EQ(sim.calls(phone, "DisconnectProfile"), one_audio_source);
    EXPECT_FALSE(sim.has_transport_for(phone));
    EXPECT_EQ(app.status(), "null");
    EXPECT_EQ(app.call("stop_listening").json, "\"No active connection to stop.\"");
    EXPECT_EQ(sim.calls(phone, "DisconnectProfile").size(), 1u);
}

TEST_F(RouterTest, ListeningToAnotherDeviceDisconnectsTheFirst) {
    ASSERT_TRUE(listen_until_connected(app, sim, phone));

    app.listen(tablet);
    ASSERT_TRUE(sim.wait_for_calls(tablet, "ConnectProfile", 1));
    ASSERT_TRUE(sim.wait_for_calls(phone, "DisconnectProfile", 1));
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(sim.calls(phone, "DisconnectProfile"), one_audio_source);
    EXPECT_FALSE(sim.has_transport_for(phone));
    EXPECT_TRUE(sim.has_transport_for(tablet));
    EXPECT_EQ(app.status(), "\"Active\"");

    EXPECT_EQ(app.call("stop_listening").json, "\"Stopped listening.\"");
    ASSERT_TRUE(sim.wait_for_calls(tablet, "DisconnectProfile", 1));
    EXPECT_EQ(sim.calls(phone, "ConnectProfile").size(), 1u);
}

TEST_F(RouterTest, ListeningToTheSameDeviceAgainReconnectsIt) {
    ASSERT_TRUE(listen_until_connected(app, sim, laptop));
    ASSERT_TRUE(listen_until_connected(app, sim, laptop, 2));
    // The replaced connection let its profile go before the new one connected.
    EXPECT_EQ(sim.calls(laptop, "DisconnectProfile").size(), 1u);
    EXPECT_TRUE(sim.has_transport_for(laptop));
    EXPECT_EQ(app.status(), "\"Active\"");
}

// Ids that lead to no playback-capable device: the listen ends without a
// connection, and ends an earlier listening with it (the page has moved its
// mark to the new device).
TEST_F(RouterTest, ListenOnAnIdThatMatchesNothingEndsTheListening) {
    const std::vector<std::string> unmatched{
        device_path("00:00:00:00:00:00"), headset, car_kit, "/org/bluez/hci0", "not a path", "", "Pixel 8 Phone",
        phone + "/sep1/fd0"};
    for (const auto& id : unmatched) {
        EXPECT_EQ(app.listen(id).json, "\"Listen mode activated.\"") << id;
    }
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(app.status(), "null");

    std::size_t connects = 0;
    for (const auto& id : unmatched) {
        ASSERT_TRUE(listen_until_connected(app, sim, phone, ++connects));
        EXPECT_EQ(app.status(), "\"Active\"") << id;
        app.listen(id);
        ASSERT_TRUE(app.workers_done());
        EXPECT_EQ(app.status(), "null") << id;
        EXPECT_FALSE(sim.has_transport_for(phone)) << id;
    }
    EXPECT_EQ(sim.calls(phone, "DisconnectProfile").size(), unmatched.size());
    for (const auto& device : {headset, car_kit, tablet, laptop}) {
        EXPECT_TRUE(sim.calls(device, "ConnectProfile").empty()) << device;
    }
}

// The listed JSON for the default set, with one more tablet whose name needs
// escaping and holds letters outside ASCII.
class ListingTest : public RouterTest {
protected:
    ListingTest()
        : RouterTest({"--with-defaults", "--devices-json",
                      R"([{"name": "Zo\u00eb's \"Work\" Tab\\let\t\u0001\u001f \u03a9\u00df\u6f22 \ud83c\udfa7"}])"}) {}
};

TEST_F(ListingTest, ListsPhonesTabletsAndComputersInBluezOrder) {
    const Reply listed = app.call("list_bluetooth_devices");
    ASSERT_TRUE(listed.success) << listed.json;
    const std::string expected =
        "[" + device_entry(phone, "\"Pixel 8 Phone\"", "phone", true) + "," +
        device_entry(tablet, "\"iPad Air\"", "tablet", false) + "," +
        device_entry(laptop, "\"MacBook Pro\"", "computer", false) + "," +
        device_entry(added_device(0),
                     "\"Zo\xC3\xAB's \\\"Work\\\" Tab\\\\let\\t\\u0001\\u001f \xCE\xA9\xC3\x9F\xE6\xBC\xA2 \xF0\x9F\x8E\xA7\"",
                     "tablet", false) +
        "]";
    EXPECT_EQ(listed.json, expected);
}

// A device whose profile cannot connect: the failed start leaves nothing in
// the session, so the page's poll clears its mark.
class FailingConnectTest : public RouterTest {
protected:
    FailingConnectTest() : RouterTest({"--with-defaults", "--device", "Broken Phone|fail-connect"}) {}
    const std::string broken = added_device(0);
};

TEST_F(FailingConnectTest, FailedStartLeavesNothingListening) {
    ASSERT_TRUE(listen_until_connected(app, sim, broken));
    EXPECT_EQ(sim.calls(broken, "ConnectProfile"), one_audio_source);
    EXPECT_FALSE(sim.has_transport_for(broken));
    EXPECT_EQ(app.status(), "null");
    EXPECT_EQ(app.call("stop_listening").json, "\"No active connection to stop.\"");

    // It replaced a working connection, which let its profile go.
    ASSERT_TRUE(listen_until_connected(app, sim, phone));
    EXPECT_EQ(app.status(), "\"Active\"");
    ASSERT_TRUE(listen_until_connected(app, sim, broken, 2));
    EXPECT_EQ(sim.calls(phone, "DisconnectProfile"), one_audio_source);
    EXPECT_EQ(app.status(), "null");
    EXPECT_TRUE(sim.calls(broken, "DisconnectProfile").empty()) << "it never connected";
}

// The page may hold an id under which BlueZ lists no audio source, while a
// device of the same name can send audio: the second pass finds it by name.
class SameNameTest : public RouterTest {
protected:
    SameNameTest()
        : RouterTest({"--device", "Twin Phone|unpaired", "--device", "Twin Phone", "--device", "twin phone",
                      "--device", "Twin Phone"}) {}
};

TEST_F(SameNameTest, ListenFallsBackToTheFirstPlaybackDeviceOfTheSameName) {
    const std::string unpaired_twin = sim_device(0);
    const std::string first_twin = sim_device(1);
    const std::string lower_case_twin = sim_device(2);
    const std::string second_twin = sim_device(3);
    app.listen(unpaired_twin);
    ASSERT_TRUE(wait_connected(app, sim, first_twin));
    EXPECT_EQ(app.status(), "\"Active\"");
    for (const auto& other : {unpaired_twin, lower_case_twin, second_twin}) {
        EXPECT_TRUE(sim.calls(other, "ConnectProfile").empty()) << other;
    }
}

}  // namespace
}  // namespace velto::testing
