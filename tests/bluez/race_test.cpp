// The listening session under races and faults, through the router against
// the mock BlueZ: Stop and newer listens against workers still looking up or
// connecting, failed connects, BlueZ frozen or killed, a listen storm. Every
// case ends the same way: what the status answers, which devices the mock
// holds connected, and how many ConnectProfile / DisconnectProfile calls it
// saw. Waits are on the mock's held calls or on what velto answers, never on
// time.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bluez/bluez_runtime.h"
#include "session/app_state.h"
#include "sim_env.h"
#include "support/app_driver.h"

namespace velto::testing {
namespace {

const std::string phone_x = device_path(sim_address(0));   // Phone X: can send audio
const std::string tablet_y = device_path(sim_address(1));  // Tablet Y: can send audio
const std::string headset = device_path(sim_address(2));   // Headset: no audio source, cannot play
const std::string broken = device_path(sim_address(3));    // Broken Phone: ConnectProfile fails
const std::string unknown = device_path("00:00:00:00:00:00");
const std::vector<std::string> all_devices{phone_x, tablet_y, headset, broken};
const std::string get_managed_objects = "GetManagedObjects";
const std::string connect_profile = "ConnectProfile";
const std::string disconnect_profile = "DisconnectProfile";

const std::vector<std::string> sim_devices{"--device", "Phone X",         "--device", "Tablet Y",
                                           "--device", "Headset|no-audio", "--device", "Broken Phone|fail-connect"};

constexpr const char* active = "\"Active\"";
constexpr const char* none = "null";

// What a case ends with.
struct Outcome {
    std::string status;
    std::vector<std::string> connected;
    std::size_t connects = 0;
    std::size_t disconnects = 0;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "status " << o.status << ", connected {";
    for (const auto& d : o.connected) out << ' ' << d;
    return out << " }, " << o.connects << " ConnectProfile, " << o.disconnects << " DisconnectProfile";
}

bool operator==(const Outcome& a, const Outcome& b) {
    return a.status == b.status && a.connected == b.connected && a.connects == b.connects &&
           a.disconnects == b.disconnects;
}

class Race {
public:
    Race() : sim(sim_devices) {}

    void listen(const std::string& id) { EXPECT_EQ(app.listen(id).json, "\"Listen mode activated.\"") << id; }
    std::string stop() { return app.call("stop_listening").json; }
    // Waits for the answer velto gives, or fails the case after the deadline.
    void wait_for_status(const std::string& wanted) {
        for (int i = 0; i < 500 && app.status() != wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(app.status(), wanted);
    }
    // A listen that ends connected, its worker done.
    void listen_until_active(const std::string& id) {
        listen(id);
        wait_for_status(active);
        ASSERT_TRUE(app.workers_done());
    }
    // Everything started has ended; then the mock is asked.
    Outcome settle() {
        EXPECT_TRUE(app.workers_done());
        Outcome o{app.status(), sim.connected_devices()};
        for (const auto& d : all_devices) {
            o.connects += sim.calls(d, connect_profile).size();
            o.disconnects += sim.calls(d, disconnect_profile).size();
        }
        return o;
    }

    SimBluetooth sim;
    AppDriver app{make_bluez_runtime()};
};

struct RaceCase {
    const char* name;
    std::function<void(Race&)> steps;
    Outcome outcome;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class RaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RaceTest, TheLastRequestWins) {
    Race race;
    ASSERT_TRUE(race.sim.started());
    GetParam().steps(race);
    if (HasFatalFailure()) return;
    EXPECT_EQ(race.settle(), GetParam().outcome);
}

// Runs the requests while BlueZ is frozen, so every worker is still looking
// up when the last request comes.
std::function<void(Race&)> frozen(std::vector<std::string> requests) {
    return [requests](Race& r) {
        ASSERT_EQ(r.sim.control("freeze-bluez"), "ok");
        for (const auto& request : requests) {
            if (request == "stop") {
                EXPECT_EQ(r.stop(), "\"No active connection to stop.\"");
            } else {
                r.listen(request);
            }
        }
        ASSERT_EQ(r.sim.control("thaw-bluez"), "ok");
    };
}

const RaceCase race_cases[] = {
    // 1. Stop ends every listen requested before it.
    {"StopRightAfterListen", frozen({phone_x, "stop"}), {none, {}, 0, 0}},
    {"ListenXListenXStop", frozen({phone_x, phone_x, "stop"}), {none, {}, 0, 0}},
    {"ListenXListenYStop", frozen({phone_x, tablet_y, "stop"}), {none, {}, 0, 0}},
    {"ListenXYXStop", frozen({phone_x, tablet_y, phone_x, "stop"}), {none, {}, 0, 0}},
    {"StopWhileConnecting",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         EXPECT_EQ(r.stop(), "\"Stopped listening.\"");
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 1, 1}},

    // 2. The listen requested last wins, also over a slower older one, and
    // also when it ends without a connection of its own.
    {"SlowerOlderLookupDoesNotReplaceTheNewerListen",
     [](Race& r) {
         r.sim.hold("/", get_managed_objects, 1);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held("/", get_managed_objects));
         r.listen(tablet_y);
         r.wait_for_status(active);
         ASSERT_TRUE(r.sim.wait_for_calls(tablet_y, connect_profile, 1));
         r.sim.release("/", get_managed_objects);
     },
     {active, {tablet_y}, 1, 0}},
    {"LastOfManyListensWinsWithBluezFrozen", frozen({phone_x, tablet_y, phone_x, tablet_y}), {active, {tablet_y}, 1, 0}},
    {"NewerListenOfADeviceThatCannotPlayEndsTheListening",
     [](Race& r) {
         r.listen_until_active(phone_x);
         r.listen(headset);
     },
     {none, {}, 1, 1}},
    {"NewerListenOfAnUnknownDeviceEndsTheListening",
     [](Race& r) {
         r.listen_until_active(tablet_y);
         r.listen(unknown);
     },
     {none, {}, 1, 1}},

    // 3. A start that failed is no listening.
    {"FailedConnect", [](Race& r) { r.listen(broken); }, {none, {}, 1, 0}},
    {"FailedConnectAfterListening",
     [](Race& r) {
         r.listen_until_active(phone_x);
         r.listen(broken);
     },
     {none, {}, 2, 1}},
    {"BluezKilledDuringConnect",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         ASSERT_EQ(r.sim.control("stop-bluez"), "ok");
         ASSERT_TRUE(r.app.workers_done());
         // Counted on the next BlueZ, which starts with nothing connected.
         ASSERT_EQ(r.sim.control("start-bluez"), "ok");
     },
     {none, {}, 0, 0}},

    // 5. Two connection objects of one device share its profile.
    {"StopAndListenAgainWhileTheFirstConnectIsUnderWay",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile, 1);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         r.stop();
         r.listen(phone_x);  // its ConnectProfile gets InProgress
         ASSERT_TRUE(r.sim.wait_for_calls(phone_x, connect_profile, 2));
         r.sim.release(phone_x, connect_profile);
     },
     {active, {phone_x}, 2, 0}},
    {"ListenTwiceWhileTheFirstConnectIsUnderWay",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile, 1);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_for_calls(phone_x, connect_profile, 2));
         r.sim.release(phone_x, connect_profile);
     },
     {active, {phone_x}, 2, 0}},
    {"StopAndListenAgainWhileTheFirstConnectFails",
     [](Race& r) {
         r.sim.set_fail_connect(phone_x, "br-connection-page-timeout");
         r.sim.hold(phone_x, connect_profile, 1);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         r.stop();
         r.listen(phone_x);  // InProgress: it shares the first one's failure
         ASSERT_TRUE(r.sim.wait_for_calls(phone_x, connect_profile, 2));
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 2, 0}},
};

INSTANTIATE_TEST_SUITE_P(Session, RaceTest, ::testing::ValuesIn(race_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::size_t entries_in(const char* directory) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// 4. A storm of listens under the usual desktop limit of open files: a few
// workers, a few descriptors, and nothing left connected after a stop.
TEST(ListenStorm, TenThousandListensUseFewThreadsAndFilesAndStopEndsThemAll) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    {
        Race r;
        ASSERT_TRUE(r.sim.started());
        ASSERT_TRUE(r.app.call("list_bluetooth_devices").success);  // the bus connection is up
        const std::size_t threads_before = entries_in("/proc/self/task");
        const std::size_t files_before = entries_in("/proc/self/fd");

        constexpr int storm = 10'000;
        ASSERT_EQ(r.sim.control("freeze-bluez"), "ok");
        std::vector<std::future<Reply>> replies;
        replies.reserve(storm);
        for (int i = 0; i < storm; ++i) {
            const std::string& id = i % 3 == 0 ? phone_x : i % 3 == 1 ? headset : tablet_y;
            replies.push_back(r.app.send("listen_to_device", nlohmann::json{{"id", id}}.dump()));
        }
        std::size_t activated = 0;
        for (auto& reply : replies) {
            if (reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                reply.get().json == "\"Listen mode activated.\"") {
                ++activated;
            }
        }
        // Every call answered while the workers wait on the frozen BlueZ.
        const std::size_t threads_during = entries_in("/proc/self/task");
        const std::size_t files_during = entries_in("/proc/self/fd");
        std::printf("storm of %d listens: threads %zu -> %zu, open files %zu -> %zu (limit %llu)\n", storm,
                    threads_before, threads_during, files_before, files_during,
                    static_cast<unsigned long long>(limit.rlim_cur));
        EXPECT_EQ(activated, static_cast<std::size_t>(storm));
        EXPECT_LE(threads_during, threads_before + max_listen_workers);
        EXPECT_LE(files_during, files_before + 2 * max_listen_workers);

        // A stop ends them all, however long BlueZ stays frozen (calls to it
        // may time out meanwhile); then listening works as ever.
        EXPECT_EQ(r.stop(), "\"No active connection to stop.\"");
        ASSERT_EQ(r.sim.control("thaw-bluez"), "ok");
        EXPECT_EQ(r.settle(), (Outcome{none, {}, 0, 0}));
        r.listen(phone_x);
        EXPECT_EQ(r.settle(), (Outcome{active, {phone_x}, 1, 0}));
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// The rule behind the cases above, on random sequences with random BlueZ
// delays and failing connects: after everything has settled, the session is
// "Active" exactly when the last request was a listen that connected, and the
// mock holds exactly that device connected, or none.
TEST(SessionInvariant, RandomSequencesEndWithWhatTheLastRequestAskedFor) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };

    Race r;
    ASSERT_TRUE(r.sim.started());
    r.sim.set_delays(0, 25);
    for (int round = 0; round < 40; ++round) {
        const bool x_fails = pick(4) == 0;
        const bool y_fails = pick(4) == 0;
        r.sim.set_fail_connect(phone_x, x_fails ? "br-connection-page-timeout" : "");
        r.sim.set_fail_connect(tablet_y, y_fails ? "br-connection-page-timeout" : "");

        std::string trace;
        std::string last;
        const int steps = 1 + pick(6);
        for (int step = 0; step < steps; ++step) {
            const int what = pick(7);
            last = what < 3 ? phone_x : what < 5 ? tablet_y : what < 6 ? headset : "stop";
            trace += (last == "stop" ? std::string("stop") : "listen " + last.substr(last.size() - 2)) + ", ";
            if (last == "stop") {
                r.stop();
            } else {
                r.listen(last);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(15)));
        }
        ASSERT_TRUE(r.app.workers_done());

        const bool connects = (last == phone_x && !x_fails) || (last == tablet_y && !y_fails);
        const auto connected = r.sim.connected_devices();
        const std::string context = "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": " +
                                    trace + (x_fails ? "X fails, " : "") + (y_fails ? "Y fails" : "");
        ASSERT_EQ(r.app.status(), connects ? active : none) << context;
        ASSERT_EQ(connected, connects ? std::vector<std::string>{last} : std::vector<std::string>{}) << context;

        r.stop();
        ASSERT_TRUE(r.sim.connected_devices().empty()) << context << " (after the final stop)";
    }
}

}  // namespace
}  // namespace velto::testing
