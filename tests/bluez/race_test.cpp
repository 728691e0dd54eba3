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
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listen_steps.h"
#include "platform/bluez/bluez_runtime.h"
#include "session/app_state.h"
#include "session/listening.h"
#include "sim_env.h"
#include "support/app_driver.h"

namespace velto::testing {
namespace {

const std::string phone_x = sim_device(0);   // Phone X: can send audio
const std::string tablet_y = sim_device(1);  // Tablet Y: can send audio
const std::string headset = sim_device(2);   // Headset: no audio source, cannot play
const std::string broken = sim_device(3);    // Broken Phone: ConnectProfile fails
const std::string laptop_z = sim_device(4);  // Laptop Z: can send audio
const std::string unknown = device_path("00:00:00:00:00:00");
const std::vector<std::string> all_devices{phone_x, tablet_y, headset, broken, laptop_z};
const std::string get_managed_objects = "GetManagedObjects";
const std::string connect_profile = "ConnectProfile";
const std::string disconnect_profile = "DisconnectProfile";

const std::vector<std::string> sim_devices{"--device", "Phone X",         "--device", "Tablet Y",
                                           "--device", "Headset|no-audio", "--device", "Broken Phone|fail-connect",
                                           "--device", "Laptop Z"};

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

// Listen arguments that take long to decode: the id, then a large array
// (just under the router's limit for an argument object).
std::string padded_listen_args(const std::string& id) {
    std::string args = nlohmann::json{{"id", id}}.dump();
    args.pop_back();
    args += ",\"pad\":[0";
    while (args.size() < 1000000 - 8) args += ",0";
    return args + "]}";
}

class Race {
public:
    explicit Race(BluezLimits limits = {}) : sim(sim_devices), runtime(std::make_shared<BluezRuntime>(limits)) {}

    void listen(const std::string& id) { EXPECT_EQ(app.listen(id).json, "\"Listen mode activated.\"") << id; }
    // Sends calls one right behind the other without waiting for their
    // answers, as quick clicks on the page do; then waits for every answer.
    // Each call is a device id to listen to, "padded " and an id, or "stop".
    void burst(const std::vector<std::string>& calls) {
        std::vector<std::pair<std::string, std::string>> sent;  // name, arguments
        for (const auto& call : calls) {
            if (call == "stop") {
                sent.emplace_back("stop_listening", "{}");
            } else if (call.rfind("padded ", 0) == 0) {
                sent.emplace_back("listen_to_device", padded_listen_args(call.substr(7)));
            } else {
                sent.emplace_back("listen_to_device", nlohmann::json{{"id", call}}.dump());
            }
        }
        std::vector<std::future<Reply>> replies;
        for (const auto& [name, args] : sent) replies.push_back(app.send(name, args));
        for (auto& reply : replies) {
            ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_TRUE(reply.get().success);
        }
    }
    std::string stop() { return app.call("stop_listening").json; }
    // Waits for the answer velto gives, or fails the case after the deadline.
    // The answer that ended the wait is the one checked: a status seen once
    // may pass again (an older listen's, until its worker ends).
    void wait_for_status(const std::string& wanted) { ASSERT_TRUE(wait_status(app, wanted)); }
    // Waits until a listen of `device` has come to its connect, the
    // `count`th ConnectProfile of the device: velto sent it, or holds it
    // back behind a disconnect that BlueZ has not answered yet.
    void wait_for_connect(const std::string& device, std::size_t count) {
        auto reached = [&] {
            return runtime->connects_held_back() > 0 || sim.calls(device, connect_profile).size() >= count;
        };
        for (int i = 0; i < 500 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(reached()) << "no connect of " << device;
    }
    // A listen that ends connected, its worker done.
    void listen_until_active(const std::string& id) {
        listen(id);
        wait_for_status(active);
        ASSERT_TRUE(app.workers_done());
    }
    // Everything started has ended, BlueZ has answered every call; then the
    // mock is asked.
    Outcome settle() {
        EXPECT_TRUE(app.workers_done());
        EXPECT_TRUE(runtime->wait_quiet(std::chrono::seconds(15)));
        Outcome o{app.status(), sim.connected_devices()};
        for (const auto& d : all_devices) {
            o.connects += sim.calls(d, connect_profile).size();
            o.disconnects += sim.calls(d, disconnect_profile).size();
        }
        return o;
    }

    SimBluetooth sim;
    std::shared_ptr<BluezRuntime> runtime;
    AppDriver app{runtime};
};

struct RaceCase {
    const char* name;
    std::function<void(Race&)> steps;
    Outcome outcome;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

// Runs a case's steps against a fresh mock and velto, then checks what has
// settled; after a step's fatal failure there is nothing to check.
void run_case(const RaceCase& c) {
    Race race;
    ASSERT_TRUE(race.sim.started());
    c.steps(race);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(race.settle(), c.outcome);
}

class RaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RaceTest, TheLastRequestWins) { run_case(GetParam()); }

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

    // 6. Calls take effect in the order the page sent them, however long
    // each takes to decode or to get BlueZ's answers.
    {"SlowToDecodeListenThenStop", [](Race& r) { r.burst({"padded " + phone_x, "stop"}); }, {none, {}, 0, 0}},
    {"SlowToDecodeListenThenFastListen",
     [](Race& r) { r.burst({"padded " + phone_x, tablet_y}); },
     {active, {tablet_y}, 1, 0}},
    {"SlowToDecodeListensThenStopThenFastListen",
     [](Race& r) { r.burst({"padded " + phone_x, "padded " + tablet_y, "stop", laptop_z}); },
     {active, {laptop_z}, 1, 0}},
    {"SlowToDecodeListenThenStopThenSlowToDecodeListen",
     [](Race& r) { r.burst({"padded " + phone_x, "stop", "padded " + tablet_y}); },
     {active, {tablet_y}, 1, 0}},
    {"ListeningThenSlowToDecodeListenThenStop",
     [](Race& r) {
         r.listen_until_active(laptop_z);
         r.burst({"padded " + phone_x, "stop"});
     },
     {none, {}, 1, 1}},
    {"ListenStuckInConnectThenAnotherListen",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         r.listen(tablet_y);
         ASSERT_TRUE(r.sim.wait_for_calls(tablet_y, connect_profile, 1));
         // The old connect succeeds after all, once the newer listen has
         // taken over: nobody holds it, it is undone.
         r.sim.release(phone_x, connect_profile);
     },
     {active, {tablet_y}, 2, 1}},

    // 7. Workers stuck on superseded listens never delay the newest one.
    {"ThreeListensStuckInConnectDoNotDelayTheNewest",
     [](Race& r) {
         for (const auto& device : {phone_x, tablet_y, broken}) {
             r.sim.hold(device, connect_profile);
             r.listen(device);
             ASSERT_TRUE(r.sim.wait_held(device, connect_profile));
         }
         r.listen(laptop_z);
         ASSERT_TRUE(r.sim.wait_for_calls(laptop_z, connect_profile, 1));
         for (const auto& device : {phone_x, tablet_y, broken}) r.sim.release(device, connect_profile);
     },
     {active, {laptop_z}, 4, 2}},
};

INSTANTIATE_TEST_SUITE_P(Session, RaceTest, ::testing::ValuesIn(race_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// 11. A connection that ends on its own, from each source BlueZ reports,
// leaves the session: the status goes null, and a new listen connects again.
// velto's own release afterwards still asks for the disconnect (counted).
class RemoteEndTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RemoteEndTest, TheStatusFollowsTheConnection) { run_case(GetParam()); }

// Listens to X until it plays, lets `end` end the connection, and waits for
// the status to follow. The status goes null when the session lets the
// connection go, a moment before its release asks BlueZ for the disconnect:
// where BlueZ is there to be asked, wait for that call too, so that the
// outcome counts it and its effect.
std::function<void(Race&)> ended_by(std::function<void(Race&)> end, bool bluez_asked = true) {
    return [end, bluez_asked](Race& r) {
        r.listen_until_active(phone_x);
        ASSERT_EQ(r.sim.connected_devices(), std::vector<std::string>{phone_x});
        const std::size_t disconnects = r.sim.calls(phone_x, disconnect_profile).size();
        end(r);
        r.wait_for_status(none);
        if (bluez_asked) {
            ASSERT_TRUE(r.sim.wait_for_calls(phone_x, disconnect_profile, disconnects + 1));
        }
    };
}

std::function<void(Race&)> dropped(const std::string& how) {
    return ended_by([how](Race& r) { EXPECT_TRUE(r.sim.drop(phone_x, how)); });
}

const RaceCase remote_end_cases[] = {
    {"DeviceDisconnects", dropped("disconnect"), {none, {}, 1, 1}},
    {"DeviceOutOfRange", dropped("out-of-range"), {none, {}, 1, 1}},
    // The device stays connected; only its audio ended.
    {"AudioStreamEnds", dropped("profile"), {none, {phone_x}, 1, 1}},
    {"AdapterPoweredOff", ended_by([](Race& r) { r.sim.power_off("hci0"); }), {none, {}, 1, 1}},
    // The mock leaves the device and its transport behind: velto's
    // disconnect ends them.
    {"AdapterRemoved", ended_by([](Race& r) { r.sim.remove_adapter("hci0"); }), {none, {}, 1, 1}},
    {"BluezGoes",
     [](Race& r) {
         ended_by([](Race& r) { ASSERT_EQ(r.sim.control("stop-bluez"), "ok"); }, false)(r);
         // Counted on the next BlueZ, which starts with nothing connected.
         ASSERT_EQ(r.sim.control("start-bluez"), "ok");
     },
     {none, {}, 0, 0}},
    {"ListenAgainAfterADrop",
     [](Race& r) {
         dropped("disconnect")(r);
         r.listen_until_active(phone_x);
     },
     {active, {phone_x}, 2, 1}},
    {"TheReplacedDeviceDrops",
     [](Race& r) {
         r.listen_until_active(phone_x);
         r.listen_until_active(tablet_y);
         r.sim.drop(phone_x, "disconnect");  // nothing of X is held any more
         r.sim.drop(laptop_z, "disconnect");  // nor of a device never listened to
     },
     {active, {tablet_y}, 2, 1}},
    {"ADeviceThatKeepsDropping",
     [](Race& r) {
         for (int i = 0; i < 5 && !::testing::Test::HasFatalFailure(); ++i) dropped("out-of-range")(r);
     },
     {none, {}, 5, 5}},
};

INSTANTIATE_TEST_SUITE_P(Session, RemoteEndTest, ::testing::ValuesIn(remote_end_cases),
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
        // The command pool may start the rest of its workers; nothing else grows.
        EXPECT_LE(threads_during, threads_before + r.app.application().command_threads() + max_listen_workers);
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

// Limits short enough that an answer past them needs no minute of waiting,
// long enough that a busy machine's answers come within them.
constexpr BluezLimits short_limits{std::chrono::seconds(25), std::chrono::seconds(3), std::chrono::seconds(3)};

class LateAnswerTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(LateAnswerTest, NothingPlaysThatVeltoDoesNotHold) {
    Race race(short_limits);
    ASSERT_TRUE(race.sim.started());
    GetParam().steps(race);
    if (HasFatalFailure()) return;
    EXPECT_EQ(race.settle(), GetParam().outcome);
    if (GetParam().outcome.status == none) {
        EXPECT_EQ(race.runtime->profile_links(), 0u);
    }
}

// The exit's bound, and the slack a busy machine gets on top of it.
constexpr auto exit_bound = std::chrono::seconds(1);
constexpr auto exit_slack = std::chrono::seconds(10);

// Ends the session as the exit does; it must end within its bound.
bool timed_exit(Race& r) {
    const auto begin = std::chrono::steady_clock::now();
    const bool settled = r.app.application().end_session(exit_bound);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, exit_bound + exit_slack);
    return settled;
}

const RaceCase late_cases[] = {
    // 8. Answers past every limit.
    {"ConnectAnsweredAfterItsLimitIsUndone",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.app.workers_done());  // the limit passed
         EXPECT_EQ(r.app.status(), none);
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 1, 1}},
    {"ConnectAnsweredAfterItsLimitWhileTheDeviceIsListenedToAgain",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile, 1);
         r.listen(phone_x);
         ASSERT_TRUE(r.app.workers_done());
         r.listen(phone_x);  // InProgress: it shares the late answer
         ASSERT_TRUE(r.sim.wait_for_calls(phone_x, connect_profile, 2));
         r.sim.release(phone_x, connect_profile);
     },
     {active, {phone_x}, 2, 0}},
    // BlueZ refuses a connect while it disconnects the profile: a new
    // listen of the device connects once the disconnect is answered.
    {"DisconnectAnsweredAfterItsLimitWhileTheDeviceIsListenedToAgain",
     [](Race& r) {
         r.listen_until_active(phone_x);
         r.sim.hold(phone_x, disconnect_profile);
         EXPECT_EQ(r.stop(), "\"Stopped listening.\"");  // answered once the limit passed
         ASSERT_TRUE(r.sim.wait_held(phone_x, disconnect_profile));
         r.listen(phone_x);
         r.wait_for_connect(phone_x, 2);
         r.sim.release(phone_x, disconnect_profile);
     },
     {active, {phone_x}, 2, 1}},
    {"DisconnectOfAReplacedListenAnsweredAfterItsLimit",
     [](Race& r) {
         r.listen_until_active(phone_x);
         r.sim.hold(phone_x, disconnect_profile);
         r.listen(tablet_y);  // connects once the limit of X's disconnect passed
         ASSERT_TRUE(r.sim.wait_for_calls(tablet_y, connect_profile, 1));
         ASSERT_TRUE(r.sim.wait_held(phone_x, disconnect_profile));
         r.listen(phone_x);
         r.wait_for_connect(phone_x, 2);
         r.sim.release(phone_x, disconnect_profile);
     },
     {active, {phone_x}, 3, 2}},

    // 9. The exit ends the listening, within its bound, whatever BlueZ does.
    {"ExitWhileListening",
     [](Race& r) {
         r.listen_until_active(phone_x);
         EXPECT_TRUE(timed_exit(r));
         EXPECT_TRUE(r.sim.connected_devices().empty());
     },
     {none, {}, 1, 1}},
    {"ExitInTheMiddleOfAConnect",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         EXPECT_FALSE(timed_exit(r));  // BlueZ has not answered the connect
         // Undone within the exit, not only once BlueZ answers: velto may be
         // gone by then.
         EXPECT_EQ(r.sim.calls(phone_x, disconnect_profile).size(), 1u);
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 1, 1}},
    // BlueZ goes on with the connect when the exit's disconnect meets it.
    // Answered NotConnected before the profile is up, that disconnect leaves
    // the profile the connect brings up to a second one.
    {"ExitInTheMiddleOfAConnectThatBluezGoesOnWith",
     [](Race& r) {
         r.sim.set_cancels_connect(phone_x, false);
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         EXPECT_FALSE(timed_exit(r));
         ASSERT_EQ(r.sim.calls(phone_x, disconnect_profile).size(), 1u);
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 1, 2}},
    // The same, with the disconnect answered after the connect: BlueZ
    // answers in the order it acts, so that disconnect took the profile down,
    // and no second one is sent (one would be a second disconnect of a
    // device velto has already given up).
    {"ExitInTheMiddleOfAConnectThatBluezGoesOnWithAndAnswersFirst",
     [](Race& r) {
         r.sim.set_cancels_connect(phone_x, false);
         r.sim.hold(phone_x, connect_profile);
         r.sim.hold(phone_x, disconnect_profile, 1);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         EXPECT_FALSE(timed_exit(r));
         ASSERT_TRUE(r.sim.wait_held(phone_x, disconnect_profile));
         r.sim.release(phone_x, connect_profile);
         // velto has read the connect's answer: the listing's comes after it
         // on the same bus connection.
         ASSERT_TRUE(r.app.list().success);
         EXPECT_FALSE(r.runtime->wait_quiet(std::chrono::milliseconds(100)));  // the disconnect is held
         r.sim.release(phone_x, disconnect_profile);
     },
     {none, {}, 1, 1}},
    // The profile up already (another program connected it): BlueZ answers
    // velto's connect AlreadyConnected at once, so there is no connect under
    // way for the exit's disconnect to cancel, and it takes the profile down.
    {"ExitAsAProfileThatIsUpAlreadyIsConnected",
     [](Race& r) {
         r.sim.connect_profile(phone_x);
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_for_calls(phone_x, connect_profile, 2));
         EXPECT_TRUE(timed_exit(r));
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 2, 1}},
    {"NoConnectBeginsAfterTheExit",
     [](Race& r) {
         EXPECT_TRUE(timed_exit(r));
         r.listen(phone_x);
         ASSERT_TRUE(r.app.workers_done());
     },
     {none, {}, 0, 0}},
    {"ExitWithBluezFrozen",
     [](Race& r) {
         r.listen_until_active(phone_x);
         ASSERT_EQ(r.sim.control("freeze-bluez"), "ok");
         EXPECT_FALSE(timed_exit(r));
         ASSERT_EQ(r.sim.control("thaw-bluez"), "ok");
     },
     {none, {}, 1, 1}},
    {"ExitWithBluezGone",
     [](Race& r) {
         r.listen_until_active(phone_x);
         ASSERT_EQ(r.sim.control("stop-bluez"), "ok");
         EXPECT_TRUE(timed_exit(r));
         // Counted on the next BlueZ, which starts with nothing connected.
         ASSERT_EQ(r.sim.control("start-bluez"), "ok");
     },
     {none, {}, 0, 0}},

    // 10. A crash reload of the page ends the listening.
    {"CrashReloadWhileListening",
     [](Race& r) {
         r.listen_until_active(phone_x);
         r.app.application().end_listening();
         r.wait_for_status(none);
     },
     {none, {}, 1, 1}},
    {"CrashReloadWhileConnecting",
     [](Race& r) {
         r.sim.hold(phone_x, connect_profile);
         r.listen(phone_x);
         ASSERT_TRUE(r.sim.wait_held(phone_x, connect_profile));
         r.app.application().end_listening();
         ASSERT_TRUE(r.app.workers_done());
         r.sim.release(phone_x, connect_profile);
     },
     {none, {}, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Session, LateAnswerTest, ::testing::ValuesIn(late_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule behind the cases above, on random sequences: quick listens and
// stops (some slow to decode), crash reloads and exits, devices that drop
// the connection from their side at random moments (before, during and
// after a hand-over, during a stop or an exit), with random BlueZ delays
// (some rounds slow), failing connects, and answers held back past every
// limit. After
// each round has settled, the device the mock holds connected is the one
// velto shows as listening (at most one; none when the status is null), the
// last request decided which, and no worker or profile link is left after a
// stop. VELTO_RACE_SEED runs one seed; the seed is printed on failure, and
// VELTO_RACE_TRACE prints every round.
class SessionInvariant : public ::testing::TestWithParam<unsigned> {};

TEST_P(SessionInvariant, WhatPlaysIsWhatVeltoShows) {
    const char* fixed = std::getenv("VELTO_RACE_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : GetParam();
    std::mt19937 random(seed);
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    // Short limits: a held answer passes them soon; the others come well
    // within them.
    constexpr BluezLimits limits{std::chrono::seconds(2), std::chrono::seconds(1), std::chrono::seconds(1)};
    constexpr int rounds = 10;

    SimBluetooth sim(sim_devices);
    ASSERT_TRUE(sim.started());
    sim.set_delays(0, 25);
    auto runtime = std::make_shared<BluezRuntime>(limits);
    auto app = std::make_unique<AppDriver>(runtime);
    int listened = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool x_fails = pick(4) == 0;
        sim.set_fail_connect(phone_x, x_fails ? "br-connection-page-timeout" : "");
        std::string trace = "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": ";
        if (x_fails) trace += "X fails, ";
        const bool slow = pick(4) == 0;
        sim.set_delays(slow ? 100 : 0, slow ? 400 : 25);
        if (slow) trace += "slow, ";
        std::vector<std::string> dropped;  // devices that ended a connection from their side
        auto drop = [&](const std::string& device) {
            const char* how = pick(2) ? "disconnect" : "out-of-range";
            trace += std::string("drop ") + how + " " + device.substr(device.size() - 2) + ", ";
            sim.drop(device, how);
            dropped.push_back(device);
        };
        const std::string droppable[] = {phone_x, tablet_y, laptop_z};
        // Answers held back past their limits, released after the round.
        std::vector<std::pair<std::string, std::string>> held;
        if (pick(3) == 0) held.emplace_back(pick(2) ? phone_x : tablet_y, connect_profile);
        if (pick(4) == 0) held.emplace_back(pick(2) ? phone_x : tablet_y, disconnect_profile);
        if (pick(6) == 0) held.emplace_back("/", get_managed_objects);
        for (const auto& [path, method] : held) {
            sim.hold(path, method);
            trace += "hold " + method + " " + (path == "/" ? path : path.substr(path.size() - 2)) + ", ";
        }

        std::string last = "stop";
        bool exited = false;
        std::vector<std::future<Reply>> replies;
        const int steps = 1 + pick(6);
        for (int step = 0; step < steps && !exited; ++step) {
            const int what = pick(14);
            if (what >= 12) {
                // Mostly the device last asked for, whatever its listen is doing.
                drop(what == 12 && last != "stop" ? last : droppable[pick(3)]);
            } else if (what < 8) {
                last = what < 3 ? phone_x : what < 5 ? tablet_y : what < 6 ? headset : laptop_z;
                const bool padded = pick(3) == 0;
                trace += std::string(padded ? "padded " : "") + "listen " + last.substr(last.size() - 2) + ", ";
                replies.push_back(app->send("listen_to_device",
                                            padded ? padded_listen_args(last) : nlohmann::json{{"id", last}}.dump()));
            } else if (what < 10) {
                last = "stop";
                trace += "stop, ";
                replies.push_back(app->send("stop_listening"));
            } else if (what < 11) {
                last = "stop";
                trace += "crash reload, ";
                app->application().end_listening();
            } else {
                trace += "exit, ";
                // Sometimes the device drops as the exit runs.
                std::future<void> dropping;
                if (pick(3) == 0 && last != "stop") {
                    dropping = std::async(std::launch::async, [&, device = last] { drop(device); });
                }
                (void)app->application().end_session(std::chrono::milliseconds(500));
                if (dropping.valid()) dropping.get();
                exited = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(15)));
        }
        for (auto& reply : replies) {
            ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << trace;
        }
        ASSERT_TRUE(app->workers_done()) << trace;
        for (const auto& [path, method] : held) sim.release(path, method);
        ASSERT_TRUE(runtime->wait_quiet(std::chrono::seconds(15))) << trace << " (BlueZ's answers)";
        // What BlueZ reported so far has reached velto: the answer to a call
        // sent now comes after it on the same bus connection. The release it
        // caused is answered then too.
        auto caught_up = [&] {
            return app->list().success && runtime->wait_quiet(std::chrono::seconds(15));
        };
        ASSERT_TRUE(caught_up()) << trace;
        // Sometimes the device drops once it plays.
        if (!exited && pick(3) == 0 && app->status() == active) {
            drop(last);
            ASSERT_TRUE(caught_up()) << trace;
            ASSERT_EQ(app->status(), none) << trace << " (its device dropped)";
        }

        const std::string status = app->status();
        if (std::getenv("VELTO_RACE_TRACE")) std::printf("%s -> %s\n", trace.c_str(), status.c_str());
        const auto connected = sim.connected_devices();
        ASSERT_LE(connected.size(), 1u) << trace;
        // Without answers held back or drops of its device, the last request
        // decides alone.
        const bool plays = (last == phone_x && !x_fails) || last == tablet_y || last == laptop_z;
        const bool last_dropped = std::find(dropped.begin(), dropped.end(), last) != dropped.end();
        if (held.empty() && !exited && !last_dropped) {
            ASSERT_EQ(status, plays ? active : none) << trace << " (the last request did not win)";
        }
        if (status == active) {
            ++listened;
            ASSERT_NE(last, "stop") << trace << " (active after a stop)";
            ASSERT_EQ(connected, std::vector<std::string>{last}) << trace;
        } else {
            ASSERT_EQ(status, none) << trace;
            ASSERT_EQ(connected, std::vector<std::string>{}) << trace;
        }
        if (exited) {
            ASSERT_EQ(status, none) << trace << " (after the exit)";
            ASSERT_EQ(runtime->profile_links(), 0u) << trace << " (after the exit)";
            // A new velto, as after a restart.
            app.reset();
            runtime = std::make_shared<BluezRuntime>(limits);
            app = std::make_unique<AppDriver>(runtime);
            continue;
        }

        app->call("stop_listening");
        ASSERT_TRUE(runtime->wait_quiet(std::chrono::seconds(15))) << trace;
        ASSERT_TRUE(sim.connected_devices().empty()) << trace << " (after the final stop)";
        ASSERT_EQ(runtime->profile_links(), 0u) << trace << " (after the final stop)";
    }
    std::printf("seed %u: %d of %d rounds ended listening\n", seed, listened, rounds);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SessionInvariant, ::testing::Range(20261216u, 20261216u + 6u));

}  // namespace
}  // namespace velto::testing
