/*
 * Sends command names and raw JSON argument texts through Application and checks the replies, with
 * a fake runtime in place of the system. The first tests fix the exact reply texts and show that
 * bad arguments start no work. The later ones cover threading: greet is answered inside invoke,
 * the status query on another thread, and a listing stuck in the system does not hold up other
 * commands. Calls sends the commands, hands back replies or futures, and tracks that each command
 * is answered once.
 */
#include <string>

#include <gtest/gtest.h>

#include "session/app_state.h"
#include "platform/fake/fake_runtime.h"
#include "support/command_calls.h"

namespace velto {
namespace {

using testing::Calls;

class CommandRouterTest : public ::testing::Test {
protected:
    // The order of these members matters: app is built from runtime and calls from app, and they
    // are destroyed in reverse.
    std::shared_ptr<fake::Runtime> runtime = std::make_shared<fake::Runtime>();
    Application app{runtime};
    Calls calls{app};
};

struct CallCase {
    const char* name;
    std::string args;
    bool success;
    // The reply as JSON text, so an expected string carries its own quotes and an empty status is
    // the bare word null.
    std::string json;
};

TEST_F(CommandRouterTest, RepliesWithExactTexts) {
    // Names are matched exactly, with no trimming or case folding: "greet " fails, and its error
    // shows two spaces before "not". Arguments are checked only by commands that use them, so
    // get_connection_status succeeds even with text that is not JSON.
    const CallCase cases[] = {
        {"greet", R"({"name":"Ada"})", true, R"("Hello, Ada! You've been greeted from C++!")"},
        {"greet", R"({"name":""})", true, R"("Hello, ! You've been greeted from C++!")"},
        {"greet", R"({"name":"\"<b>\" ü"})", true, R"("Hello, \"<b>\" ü! You've been greeted from C++!")"},
        {"greet", R"({"name":"Ada","extra":[1,2]})", true, R"("Hello, Ada! You've been greeted from C++!")"},
        {"greet", "{}", false,
         R"("invalid args `name` for command `greet`: command greet missing required key name")"},
        {"greet", R"({"Name":"Ada"})", false,
         R"("invalid args `name` for command `greet`: command greet missing required key name")"},
        {"greet", R"({"name":5})", false,
         R"("invalid args `name` for command `greet`: invalid type: a number, expected a string")"},
        {"greet", R"({"name":null})", false,
         R"("invalid args `name` for command `greet`: invalid type: null, expected a string")"},
        {"greet", R"(["Ada"])", false,
         R"("invalid args `name` for command `greet`: invalid type: an array, expected an object")"},
        {"Greet", R"({"name":"Ada"})", false, R"("Command Greet not found")"},
        {"greet ", R"({"name":"Ada"})", false, R"("Command greet  not found")"},
        {"", "{}", false, R"("Command  not found")"},
        {"listen_to_device", "{}", false,
         R"("invalid args `id` for command `listen_to_device`: command listen_to_device missing required key id")"},
        {"listen_to_device", R"({"id":true})", false,
         R"("invalid args `id` for command `listen_to_device`: invalid type: a boolean, expected a string")"},
        {"stop_listening", R"({"id":"extra members are ignored"})", true, R"("No active connection to stop.")"},
        {"get_connection_status", "not even json", true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.substr(0, 40));
        const auto reply = calls.call(c.name, c.args);
        EXPECT_EQ(reply.success, c.success);
        EXPECT_EQ(reply.json, c.json);
    }
    EXPECT_TRUE(calls.each_answered_once());
}

TEST_F(CommandRouterTest, MalformedArgumentsGetTheArgumentErrorAndLeaveTheSessionAlone) {
    // 400,000 brackets: a parser that recursed once per level without a limit could run out of
    // stack here.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string inputs[] = {
        "",
        "{",
        R"({"id":"a)",
        "{\"id\":\"\xff\xfe\"}",     // not UTF-8
        R"({"id":"\ud800"})",       // lone surrogate escape
        deep,                        // deeply nested
        "{\"id\":\"" + std::string(2 << 20, 'a') + "\"}",  // oversized
    };
    for (const auto& args : inputs) {
        // Cut short because the inputs run up to about 2 MiB, which would flood a failure message.
        SCOPED_TRACE(args.substr(0, 30));
        const auto reply = calls.call("listen_to_device", args);
        EXPECT_FALSE(reply.success);
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the message depends on what is wrong with the input and is left open.
        EXPECT_EQ(reply.json.rfind(R"("invalid args `id` for command `listen_to_device`: )", 0), 0u) << reply.json;
    }
    EXPECT_EQ(calls.call("get_connection_status").json, "null");
    // The status query just above must not touch the runtime either, or this count would not be
    // zero.
    EXPECT_EQ(runtime->calls().size(), 0u) << "no worker may have run";
    EXPECT_TRUE(calls.each_answered_once());
}

TEST_F(CommandRouterTest, NonUtf8CommandNameIsAnsweredAsValidJson) {
    // The literal is split because a hex escape takes every hex digit that follows, and the "e" of
    // "et" is one. The same holds after \xBD below, where the bad byte has become one U+FFFD.
    const auto reply = calls.call("gr\xff" "et", "{}");
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json, "\"Command gr\xEF\xBF\xBD" "et not found\"");
}

TEST_F(CommandRouterTest, GreetIsAnsweredBeforeTheRouterReturns) {
    bool answered = false;
    app.invoke("greet", R"({"name":"x"})", [&](CommandReply) { answered = true; });
    // Read with no wait, so a reply that came after invoke returned would leave this false.
    EXPECT_TRUE(answered);
}

TEST_F(CommandRouterTest, AsyncCommandsNeverReplyOnTheCallersThread) {
    const auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> replied_on;
    app.invoke("get_connection_status", "{}", [&](CommandReply) { replied_on.set_value(std::this_thread::get_id()); });
    // Taking the future after invoke is fine: the promise keeps a value that was set earlier.
    auto future = replied_on.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(future.get(), caller);
}

TEST_F(CommandRouterTest, StatusIsAnsweredWhileAListingIsBlockedInTheSystem) {
    runtime->add_device({"id-1", "Pixel Phone"});
    // Must be set before the listing is sent, or find_all could run through before the gate
    // exists.
    auto gate = runtime->hold(fake::Op::find_all);
    auto listing = calls.send("list_bluetooth_devices", "{}");
    // Without this wait the status calls could all be answered before the listing had entered
    // find_all, and the test would prove nothing.
    ASSERT_TRUE(gate->wait_until_reached());

    for (int i = 0; i < 5; ++i) EXPECT_EQ(calls.call("get_connection_status").json, "null");
    // A zero wait only polls: the listing is still blocked after all five status replies have come
    // back.
    EXPECT_EQ(listing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The listing cannot finish until the gate opens, so this has to come before the wait below.
    gate->open();
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(listing.get().json,
              R"([{"id":"id-1","name":"Pixel Phone","type":"phone","connected":false,"battery":null,"ip":null}])");
}

TEST_F(CommandRouterTest, BurstOfCallsIsAnsweredExactlyOnceEach) {
    std::vector<std::future<testing::Reply>> replies;
    for (int i = 0; i < 1000; ++i) {
        // Odd numbers ask for the status and even ones stop listening, 500 of each, sent without
        // waiting for replies.
        replies.push_back(calls.send(i % 2 ? "get_connection_status" : "stop_listening", "{}"));
    }
    // All replies must be in before the final check. The time limit turns a lost reply into a
    // failure instead of a hang.
    for (auto& r : replies) ASSERT_EQ(r.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(calls.each_answered_once());
}

}  // namespace
}  // namespace velto
