// The waiting rule of the runtime interface (platform/device_runtime.h) on
// Linux: a call that BlueZ never answers is given up once the calling
// thread's work no longer wants its answer.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/give_up.h"
#include "platform/bluez/bluez_runtime.h"
#include "sim_env.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

const std::string phone_address = "00:11:22:33:44:55";
const std::string phone = device_path(phone_address);

// Limits of an hour: a call that returns has given up.
std::shared_ptr<BluezRuntime> patient_runtime() {
    return std::make_shared<BluezRuntime>(BluezLimits{.query = 1h, .connect = 1h, .disconnect = 1h});
}

template <class T>
std::optional<RuntimeError> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<RuntimeError>(result.error());
}

// Runs `call` on a thread of its own whose work counts as superseded once
// `superseded` is set, as a listen worker's does.
std::future<std::optional<RuntimeError>> call_on_a_worker(const std::atomic<bool>& superseded,
                                                         std::function<std::optional<RuntimeError>()> call) {
    return std::async(std::launch::async, [&superseded, call = std::move(call)] {
        GiveUpScope scope([&] { return superseded.load(); });
        return call();
    });
}

class GiveUpTest : public ::testing::Test {
protected:
    SimBluetooth sim{{"--device", "Pixel Phone|address=" + phone_address}};
    std::shared_ptr<BluezRuntime> runtime = patient_runtime();
    std::atomic<bool> superseded{false};

    void SetUp() override { ASSERT_TRUE(sim.started()); }
};

// The connect's answer still comes after the start gave up: the profile it
// connected is nobody's, and the runtime disconnects it again.
TEST_F(GiveUpTest, AStartWaitingForConnectProfileEndsOnceItsWorkIsSuperseded) {
    sim.hold(phone, "ConnectProfile");
    auto started = call_on_a_worker(superseded, [&] {
        auto connection = runtime->try_create_playback_connection(phone);
        if (!connection) return error_of(connection);
        return error_of(connection.value()->start());
    });
    ASSERT_TRUE(sim.wait_held(phone, "ConnectProfile"));
    superseded = true;
    const std::optional<RuntimeError> error = started.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, superseded_description);

    sim.release(phone, "ConnectProfile");
    ASSERT_TRUE(sim.wait_for_calls(phone, "DisconnectProfile", 1));
    EXPECT_TRUE(runtime->settle(10s)) << "the late connect is still undone";
    EXPECT_TRUE(sim.connected_devices().empty());
}

TEST_F(GiveUpTest, AnEnumerationWaitingForBluezEndsOnceItsWorkIsSuperseded) {
    const auto stall = sim.stall_get_managed_objects();
    auto listed = call_on_a_worker(superseded, [&] {
        return error_of(runtime->find_all(runtime->playback_device_selector().value()));
    });
    ASSERT_TRUE(stall.wait_until_reached());
    superseded = true;
    const std::optional<RuntimeError> error = listed.get();
    stall.open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, superseded_description);
    // The runtime answers the next call as usual.
    auto again = runtime->find_all(runtime->playback_device_selector().value());
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again.value()->get_at(0)->id.value(), phone);
}

}  // namespace
}  // namespace velto::testing
