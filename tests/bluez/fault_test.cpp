// BlueZ or the bus missing, dying or slow: calls fail with a clear text,
// nothing crashes, and things work again once BlueZ is back.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listen_steps.h"
#include "platform/bluez/bluez_runtime.h"
#include "sim_env.h"
#include "support/app_driver.h"

namespace velto::testing {
namespace {

const std::string phone = default_device("Pixel 8 Phone");

// The quotes belong to the search, so only the complete JSON string matches; other devices and
// their order do not matter.
bool listed_phone(const Reply& reply) {
    return reply.success && reply.json.find("\"Pixel 8 Phone\"") != std::string::npos;
}

TEST(BluezAbsent, ListFailsWithAClearTextAndListenLeavesTheSessionEmpty) {
    SimBluetooth sim({"--no-bluez"});
    ASSERT_TRUE(sim.started());
    AppDriver app{make_bluez_runtime()};

    const Reply listed = app.call("list_bluetooth_devices");
    EXPECT_FALSE(listed.success);
    EXPECT_EQ(listed.json,
              "\"BlueZ is not running on the system bus: The name org.bluez was not provided by any .service "
              "files (0x80070426)\"");

    // The reply comes before the worker has looked for the device, so it reports success even
    // without BlueZ. The failure shows only in the status.
    EXPECT_EQ(app.listen(phone).json, "\"Listen mode activated.\"");
    // Without this wait, the null status below could just mean that the worker had not finished
    // yet.
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(app.status(), "null");

    // BlueZ starts later: no restart of velto needed.
    ASSERT_EQ(sim.control("start-bluez"), "ok");
    EXPECT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
}

// The startup prepares the runtime (connects to the bus) well before the
// page's first call: neither a bus that is away then, nor one that goes and
// comes back in between, changes what the calls answer.
TEST(BusLost, APreparedRuntimeAnswersAsAnUnpreparedOneWhateverTheBusDidMeanwhile) {
    SimBluetooth sim;
    ASSERT_TRUE(sim.started());
    {
        auto runtime = make_bluez_runtime();
        AppDriver app{runtime};
        ASSERT_EQ(sim.control("stop-bus"), "ok");
        runtime->prepare();
        const Reply while_gone = app.call("list_bluetooth_devices");
        EXPECT_FALSE(while_gone.success);
        EXPECT_NE(while_gone.json.find("system bus"), std::string::npos) << while_gone.json;
        ASSERT_EQ(sim.control("start-bus"), "ok");
        ASSERT_EQ(sim.control("start-bluez"), "ok");
        EXPECT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
    }
    {
        auto runtime = make_bluez_runtime();
        AppDriver app{runtime};
        runtime->prepare();  // connected to the bus that now goes away
        ASSERT_EQ(sim.control("stop-bus"), "ok");
        ASSERT_EQ(sim.control("start-bus"), "ok");
        ASSERT_EQ(sim.control("start-bluez"), "ok");
        EXPECT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
        ASSERT_TRUE(listen_until_connected(app, sim, phone));
    }
}

TEST(BusLost, CallsFailWhileTheBusIsGoneAndWorkAgainWhenItIsBack) {
    SimBluetooth sim;
    ASSERT_TRUE(sim.started());
    AppDriver app{make_bluez_runtime()};
    ASSERT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
    ASSERT_TRUE(listen_until_connected(app, sim, phone));

    // BlueZ goes first (seen on the bus: the listening ends), then the bus.
    ASSERT_EQ(sim.control("stop-bluez"), "ok");
    ASSERT_TRUE(wait_status(app, "null"));
    ASSERT_EQ(sim.control("stop-bus"), "ok");
    const Reply while_gone = app.call("list_bluetooth_devices");
    EXPECT_FALSE(while_gone.success);
    EXPECT_NE(while_gone.json.find("system bus"), std::string::npos) << while_gone.json;
    EXPECT_NE(while_gone.json.find("(0x80070426)\""), std::string::npos) << while_gone.json;

    ASSERT_EQ(sim.control("start-bus"), "ok");
    ASSERT_EQ(sim.control("start-bluez"), "ok");
    EXPECT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
    // The ended connection went quietly: the new BlueZ never connected it.
    EXPECT_EQ(app.call("stop_listening").json, "\"No active connection to stop.\"");
    ASSERT_TRUE(listen_until_connected(app, sim, phone));
    EXPECT_TRUE(sim.has_transport_for(phone));
}

// Out of threads, the system refuses the thread BlueZ's answers arrive on:
// the listing fails at its limit instead of ending the process, and the next
// one starts the thread and lists.
TEST(CallThreadRefused, TheCallFailsAtItsLimitAndTheNextCallStartsTheThread) {
    SimBluetooth sim;
    ASSERT_TRUE(sim.started());
    int refusals = 2;  // the start's preparing, then the first listing
    auto runtime = make_bluez_runtime({.query = std::chrono::milliseconds(300)}, nullptr,
                                      [&](std::function<void()> work) -> Result<void, std::string> {
                                          if (refusals == 0) return launch_detached_thread(std::move(work));
                                          --refusals;
                                          return std::string("Resource temporarily unavailable");
                                      });
    AppDriver app{runtime};
    runtime->prepare();

    const Reply refused = app.call("list_bluetooth_devices");
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.json, "\"Timeout was reached (0x800705B4)\"");
    EXPECT_EQ(refusals, 0);
    EXPECT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
    ASSERT_TRUE(listen_until_connected(app, sim, phone));
}

// A listing that has reached BlueZ, which holds its answer back until the
// stall opens.
class ListingAtBluez : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        stall = sim.stall_get_managed_objects();
        listing = app.send("list_bluetooth_devices");
        ASSERT_TRUE(stall.wait_until_reached());
    }

    SimBluetooth sim;
    AppDriver app{make_bluez_runtime()};
    SimBluetooth::Stall stall;
    std::future<Reply> listing;
};

class BluezDies : public ListingAtBluez {};
class BluezSlow : public ListingAtBluez {};

TEST_F(BluezDies, CallInFlightFailsAndLaterCallsWorkWithTheNextBluez) {
    ASSERT_EQ(sim.control("stop-bluez"), "ok");
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const Reply failed = listing.get();
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.json, "\"Message recipient disconnected from message bus without replying (0x800705B4)\"");

    const Reply absent = app.call("list_bluetooth_devices");
    EXPECT_FALSE(absent.success);
    EXPECT_NE(absent.json.find("BlueZ is not running"), std::string::npos) << absent.json;

    ASSERT_EQ(sim.control("start-bluez"), "ok");
    EXPECT_TRUE(listed_phone(app.call("list_bluetooth_devices")));
}

TEST_F(BluezSlow, StatusKeepsAnsweringWhileAListingWaits) {
    // A listen answers at once too, though its worker waits on BlueZ.
    EXPECT_EQ(app.call("listen_to_device", R"({"id":")" + phone + R"("})", std::chrono::seconds(2)).json,
              "\"Listen mode activated.\"");
    // The listen under way counts as listening while it waits.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(app.call("get_connection_status", "{}", std::chrono::seconds(2)).json, "\"Active\"");
    }
    EXPECT_EQ(listing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the listing should still be waiting for BlueZ";

    stall.open();
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_TRUE(listed_phone(listing.get()));
    ASSERT_TRUE(wait_connected(app, sim, phone));
    EXPECT_EQ(app.status(), "\"Active\"");
}

}  // namespace
}  // namespace velto::testing
