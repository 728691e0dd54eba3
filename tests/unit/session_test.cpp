#include <gtest/gtest.h>

#include "session/app_state.h"
#include "session/listening.h"
#include "platform/fake/fake_runtime.h"
#include "support/app_driver.h"
#include "support/command_calls.h"

namespace velto {
namespace {

using testing::AppDriver;
using testing::Calls;

// A fresh runtime with two phones that can send audio, for one case of a
// table.
std::shared_ptr<fake::Runtime> two_phones() {
    auto runtime = std::make_shared<fake::Runtime>();
    runtime->add_device({"phone-a", "Pixel Phone"});
    runtime->add_device({"phone-b", "Galaxy S24"});
    return runtime;
}

// One request of a case: "stop", or a listen to that id.
void request(AppDriver& app, const std::string& what) {
    if (what == "stop") {
        app.call("stop_listening");
    } else {
        app.listen(what);
    }
}

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        runtime->add_device({"phone-a", "Pixel Phone", true});
        runtime->add_device({"phone-b", "Galaxy S24", false});
        runtime->add_device({"laptop", "Work Laptop", false, /*can_send_audio=*/false});
    }

    // Listens and waits until the worker has finished.
    std::string listen(const std::string& id) {
        const auto reply = app.listen(id);
        EXPECT_TRUE(app.workers_done());
        return reply.json;
    }
    std::string status() { return app.status(); }
    std::string stop() { return app.call("stop_listening").json; }

    std::shared_ptr<fake::Runtime> runtime = std::make_shared<fake::Runtime>();
    AppDriver app{runtime};
};

TEST_F(SessionTest, ListenThenStop) {
    EXPECT_EQ(status(), "null");
    EXPECT_EQ(listen("phone-a"), R"("Listen mode activated.")");
    EXPECT_EQ(status(), R"("Active")");
    EXPECT_EQ(runtime->count("start phone-a"), 1u);
    EXPECT_EQ(runtime->count("create_from_id phone-a"), 0u) << "pass 1 matched by id";
    EXPECT_EQ(runtime->live_connections(), 1);

    EXPECT_EQ(stop(), R"("Stopped listening.")");
    EXPECT_EQ(status(), "null");
    EXPECT_EQ(runtime->live_connections(), 0) << "stopping closes the connection";
    EXPECT_EQ(stop(), R"("No active connection to stop.")");
}

TEST_F(SessionTest, SwitchingDevicesReleasesThePreviousConnection) {
    listen("phone-a");
    listen("phone-b");
    EXPECT_EQ(status(), R"("Active")");
    EXPECT_EQ(runtime->count("release phone-a"), 1u);
    EXPECT_EQ(runtime->count("release phone-b"), 0u);
    EXPECT_EQ(runtime->live_connections(), 1);
}

TEST_F(SessionTest, UnmatchedOrUnplayableIdsEndTheEarlierListening) {
    // The page marks the newly clicked device: a listen that finds nothing to
    // play must not leave the earlier device playing unmarked.
    const char* ids[] = {"nobody", "laptop", ""};
    for (const char* id : ids) {
        EXPECT_EQ(listen(id), R"("Listen mode activated.")") << id;
        EXPECT_EQ(status(), "null") << id;
    }
    // Three rounds each start phone-a and then lose it to an id without a playable device, hence
    // the three releases counted below. The loop before this one tries the same ids with nothing
    // playing.
    for (const char* id : ids) {
        listen("phone-a");
        EXPECT_EQ(status(), R"("Active")") << id;
        listen(id);
        EXPECT_EQ(status(), "null") << id;
    }
    EXPECT_EQ(runtime->count("release phone-a"), 3u);
    EXPECT_EQ(runtime->live_connections(), 0);
}

TEST_F(SessionTest, SecondPassMatchesTheFirstDeviceWithTheSameName) {
    // The requested id is not playback-capable itself, but devices with the
    // same name are: the first one in the enumeration wins. Names are
    // compared exactly.
    auto named = std::make_shared<fake::Runtime>();
    named->add_device({"bt-1", "Pixel Phone", false, /*can_send_audio=*/false});
    named->add_device({"audio-x", "pixel phone"});
    named->add_device({"audio-1", "Pixel Phone"});
    named->add_device({"audio-2", "Pixel Phone"});
    AppDriver other{named};
    other.listen("bt-1");
    EXPECT_TRUE(other.workers_done());
    EXPECT_EQ(named->count("create_from_id bt-1"), 1u);
    EXPECT_EQ(named->count("start audio-1"), 1u);
    EXPECT_EQ(named->count("start audio-2") + named->count("start audio-x"), 0u);
}

TEST_F(SessionTest, WorkerFailuresBeforeHandOverLeaveNothingListening) {
    const fake::Op ops[] = {fake::Op::playback_selector, fake::Op::create_connection};
    for (auto op : ops) {
        auto failing = std::make_shared<fake::Runtime>();
        failing->add_device({"phone-a", "Pixel Phone"});
        failing->fail(op, {0x80004005, "failed"});
        AppDriver other{failing};
        EXPECT_EQ(other.listen("phone-a").json, R"("Listen mode activated.")");
        EXPECT_TRUE(other.workers_done());
        EXPECT_EQ(other.status(), "null");
        EXPECT_EQ(failing->count("start phone-a"), 0u);
    }

    runtime->set_playback_selector("");
    listen("phone-a");
    EXPECT_EQ(status(), "null");

    runtime->set_playback_selector(fake::Runtime::kPlaybackSelector);
    runtime->refuse_connection("phone-a");
    listen("phone-a");
    EXPECT_EQ(status(), "null");
}

TEST_F(SessionTest, FailedStartTakesTheConnectionBackOut) {
    // phone-b starts before the failure is set, so the failure hits phone-a alone. By then phone-a
    // has already replaced it, so neither is left: the old connection is not restored.
    listen("phone-b");
    runtime->fail(fake::Op::start, {0x80070005, "Access is denied."});
    listen("phone-a");
    EXPECT_EQ(runtime->count("start phone-a"), 1u);
    EXPECT_EQ(status(), "null") << "a connection that did not start is no listening";
    EXPECT_EQ(runtime->count("release phone-a"), 1u);
    EXPECT_EQ(runtime->count("release phone-b"), 1u) << "replaced at the hand-over";
    EXPECT_EQ(runtime->live_connections(), 0);
    EXPECT_EQ(stop(), R"("No active connection to stop.")");
}

TEST_F(SessionTest, ABurstOfListensRunsFewWorkersAndTheLastOneWins) {
    // Hold every lookup so the workers pile up; the burst must not start a
    // worker per call, and only the newest request may connect. The held
    // lookups do not give up, so each worker's lookup counts once.
    auto gate = runtime->hold(fake::Op::find_all, fake::GiveUp::ignored);
    for (int i = 0; i < 200; ++i) {
        app.call("listen_to_device", i % 2 ? R"({"id":"phone-a"})" : R"({"id":"phone-b"})");
    }
    ASSERT_TRUE(gate->wait_until_reached());
    gate->open();
    EXPECT_TRUE(app.workers_done());
    // A worker that found the queue empty counts here until its thread has
    // returned, and the next listen may start its successor meanwhile; the
    // bound allows for a few such threads on their way out, still far from
    // one per call.
    EXPECT_LE(app.workers().peak(), 2 * static_cast<int>(max_listen_workers));
    EXPECT_EQ(status(), R"("Active")");
    EXPECT_EQ(runtime->count("start phone-a"), 1u);
    EXPECT_EQ(runtime->count("start phone-b"), 0u);
    // The workers held at the gate, and the newest request after them.
    EXPECT_LE(runtime->count("find_all fake:playback"), max_listen_workers + 1)
        << "superseded listens end before touching the device runtime";
    EXPECT_EQ(runtime->live_connections(), 1);
    EXPECT_EQ(stop(), R"("Stopped listening.")");
    EXPECT_EQ(runtime->live_connections(), 0);
}

// The last request wins, whatever order the workers finish in.
TEST(SessionRaces, StopOrANewerListenSupersedesAWorkerStillLookingUp) {
    struct Case {
        const char* name;
        std::vector<std::string> after;  // requests after the held listen of phone-a
        const char* status;
        std::size_t phone_a_starts, phone_b_starts;
    };
    const std::vector<Case> cases{
        {"stop", {"stop"}, "null", 0, 0},
        {"newer listen", {"phone-b"}, R"("Active")", 0, 1},
        {"newer listen, then stop", {"phone-b", "stop"}, "null", 0, 0},
        {"newer listen of nothing", {"nobody"}, "null", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = two_phones();
        AppDriver app{runtime};
        auto gate = runtime->hold(fake::Op::create_connection);
        app.listen("phone-a");
        ASSERT_TRUE(gate->wait_until_reached());
        // A newer listen's worker waits at the same gate.
        for (const auto& what : c.after) request(app, what);
        gate->open();
        EXPECT_TRUE(app.workers_done());
        EXPECT_EQ(app.call("get_connection_status").json, c.status);
        EXPECT_EQ(runtime->count("start phone-a"), c.phone_a_starts);
        EXPECT_EQ(runtime->count("start phone-b"), c.phone_b_starts);
        EXPECT_EQ(runtime->live_connections(), static_cast<int>(c.phone_b_starts));
    }
}

// The start's answer comes as the stop does, too late to be given up.
TEST_F(SessionTest, StopDuringTheStartClosesTheConnectionWhenTheStartEnds) {
    auto gate = runtime->hold(fake::Op::start, fake::GiveUp::ignored);
    app.call("listen_to_device", R"({"id":"phone-a"})");
    ASSERT_TRUE(gate->wait_until_reached());
    EXPECT_EQ(status(), R"("Active")") << "handed over before the start";
    EXPECT_EQ(stop(), R"("Stopped listening.")");
    EXPECT_EQ(runtime->live_connections(), 1) << "the worker still holds it while starting";
    gate->open();
    EXPECT_TRUE(app.workers_done());
    EXPECT_EQ(status(), "null");
    EXPECT_EQ(runtime->live_connections(), 0);
}

// A listen whose start fails after a newer listen came leaves the slot to
// the newer one: the page, which marks the newer device, never reads "no
// listening" while that one is still looking its device up.
TEST_F(SessionTest, AFailedStartOfASupersededListenLeavesTheStatusToTheNewest) {
    auto starting = runtime->hold(fake::Op::start);
    app.call("listen_to_device", R"({"id":"phone-a"})");
    ASSERT_TRUE(starting->wait_until_reached());
    auto looking_up = runtime->hold(fake::Op::find_all);
    app.call("listen_to_device", R"({"id":"phone-b"})");
    ASSERT_TRUE(looking_up->wait_until_reached());
    runtime->fail(fake::Op::start, RuntimeError{0x80004005u, "refused"});
    starting->open();
    // phone-a's start has failed and its worker has ended; phone-b's waits.
    ASSERT_TRUE(app.workers().wait_at_most(1));
    EXPECT_EQ(status(), R"("Active")");
    EXPECT_EQ(runtime->count("release phone-a"), 0u) << "kept until the newer listen decides";
    looking_up->open();
    EXPECT_TRUE(app.workers_done());
    // phone-b's start fails too (the failure stays set): nothing listens.
    EXPECT_EQ(status(), "null");
    EXPECT_EQ(runtime->live_connections(), 0);
}

// A connection that ends on its own leaves the session, unless a newer
// request has already taken it out; the newest request keeps deciding.
TEST(ConnectionEnds, TheSlotLetsGoOnlyOfTheConnectionItStillHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // requests before phone-a drops ("stop", or an id)
        std::vector<std::string> after;   // and after
        const char* status;
        int live;
    };
    const std::vector<Case> cases{
        {"the listened device drops", {"phone-a"}, {}, "null", 0},
        {"the replaced device drops", {"phone-a", "phone-b"}, {}, R"("Active")", 1},
        {"it drops after a stop", {"phone-a", "stop"}, {}, "null", 0},
        {"listening again after the drop", {"phone-a"}, {"phone-a"}, R"("Active")", 1},
        {"a newer listen after the drop", {"phone-a"}, {"phone-b"}, R"("Active")", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = two_phones();
        AppDriver app{runtime};
        auto requests = [&](const std::vector<std::string>& all) {
            for (const auto& what : all) {
                request(app, what);
                ASSERT_TRUE(app.workers_done());
            }
        };
        requests(c.before);
        runtime->drop("phone-a");
        requests(c.after);
        EXPECT_EQ(app.call("get_connection_status").json, c.status);
        EXPECT_EQ(runtime->live_connections(), c.live);
    }
}

TEST_F(SessionTest, AConnectionThatEndsWhileStartingIsNoListening) {
    // The end comes before the session watches for it: it still counts.
    auto starting = runtime->hold(fake::Op::start);
    app.call("listen_to_device", R"({"id":"phone-a"})");
    ASSERT_TRUE(starting->wait_until_reached());
    EXPECT_EQ(runtime->drop("phone-a"), 1);
    starting->open();
    EXPECT_TRUE(app.workers_done());
    EXPECT_EQ(status(), "null");
    EXPECT_EQ(runtime->live_connections(), 0);
    EXPECT_EQ(runtime->drop("phone-a"), 0) << "nothing left to end";
}

TEST_F(SessionTest, ADropWhileANewerListenLooksUpKeepsTheMarkForTheNewerOne) {
    listen("phone-a");
    auto looking_up = runtime->hold(fake::Op::find_all);
    app.call("listen_to_device", R"({"id":"phone-b"})");
    ASSERT_TRUE(looking_up->wait_until_reached());
    runtime->drop("phone-a");
    EXPECT_EQ(status(), R"("Active")") << "phone-b's listen is under way";
    EXPECT_EQ(runtime->live_connections(), 0);
    looking_up->open();
    EXPECT_TRUE(app.workers_done());
    EXPECT_EQ(status(), R"("Active")");
    EXPECT_EQ(runtime->count("start phone-b"), 1u);
}

// A listen under way answers "Active" from its call on, so that a slow
// lookup does not clear the page's mark; its end decides what follows.
TEST(ListenUnderWay, AnswersActiveUntilItEnds) {
    struct Case {
        const char* name;
        std::string id;
        bool stop_while_looking_up;
        const char* status_after;
    };
    const std::vector<Case> cases{
        {"it plays", "phone-a", false, R"("Active")"},
        {"it finds no device", "nobody", false, "null"},
        {"it cannot play", "laptop", false, "null"},
        {"a stop supersedes it", "phone-a", true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = std::make_shared<fake::Runtime>();
        runtime->add_device({"phone-a", "Pixel Phone"});
        runtime->add_device({"laptop", "Work Laptop", false, /*can_send_audio=*/false});
        AppDriver app{runtime};
        auto looking_up = runtime->hold(fake::Op::find_all);
        app.call("listen_to_device", Json{{"id", c.id}}.dump());
        ASSERT_TRUE(looking_up->wait_until_reached());
        EXPECT_EQ(app.call("get_connection_status").json, R"("Active")");
        if (c.stop_while_looking_up) {
            EXPECT_EQ(app.call("stop_listening").json, R"("No active connection to stop.")");
            EXPECT_EQ(app.call("get_connection_status").json, "null");
        }
        looking_up->open();
        ASSERT_TRUE(app.workers_done());
        EXPECT_EQ(app.call("get_connection_status").json, c.status_after);
        EXPECT_EQ(runtime->count("start phone-a"), std::string(c.status_after) == "null" ? 0u : 1u);
    }
}

TEST(ListenToDevice, RefusedThreadIsAClearFailureNotACrash) {
    auto runtime = std::make_shared<fake::Runtime>();
    // The launcher returns a text instead of running the work; it becomes the error of the result
    // and ends up after the fixed prefix in the failed reply. No worker exists, so there is
    // nothing to wait for.
    Application app{runtime, [](std::function<void()>) -> Result<void, std::string> {
                        return std::string("Resource temporarily unavailable");
                    }};
    Calls calls{app};
    const auto reply = calls.call("listen_to_device", R"({"id":"x"})");
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json, R"("Could not start listening: Resource temporarily unavailable")");
    EXPECT_EQ(calls.call("get_connection_status").json, "null");
}

}  // namespace
}  // namespace velto
