// listen_to_device, stop_listening and get_connection_status over the
// stand-in classes: which device the worker picks, and what happens to the
// connection objects.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winrt/winrt_runtime.h"
#include "standin.h"
#include "support/app_driver.h"

namespace velto::testing {
namespace {

using ListeningTest = StandinTest;

struct ListenCase {
    std::string title;
    std::function<void()> script;
    std::string requested;
    std::vector<std::u16string> created;  // ids given to TryCreateFromId
    bool held;                            // the session holds a connection afterwards
    // Counts attempts, not successes: a Start that fails still counts as 1 while held is false.
    LONG starts;
    // Stays 0 when the first pass finds the id, and also when there is no usable playback
    // selector. It is 1 whenever the worker went on to the second pass, even if that found
    // nothing.
    LONG create_from_id_calls;
};

// A flag that can be combined with the failure flags, as in audio | standin_name_fails. A device
// added without it is not among the playback candidates.
constexpr int audio = standin_playback;

// Bluetooth ids differ from the playback ids of the same device, as on
// Windows; the second pass matches such a device by name.
void a_phone_with_two_ids() {
    // Has no playback flag, so asking for "bt#phone" misses in the first pass. The tablet comes
    // before the match, so simply taking the first candidate would give the wrong id.
    add_device(u"bt#phone", u"Pixel Phone");
    add_device(u"tablet", u"iPad Air", audio);
    add_device(u"audio#phone", u"Pixel Phone", audio);
}

// a_phone_with_two_ids, then `script`'s change to what the stand-ins do.
std::function<void()> two_ids_and(std::function<void()> script) {
    return [script = std::move(script)] {
        a_phone_with_two_ids();
        script();
    };
}

const std::vector<ListenCase> listen_cases{
    {"an id of a playback device: first pass, no lookup by id",
     [] {
         add_device(u"tablet", u"iPad Air", audio);
         add_device(u"phone", u"Pixel Phone", audio);
     },
     "phone", {u"phone"}, true, 1, 0},
    {"an id listed under another one: second pass by name", a_phone_with_two_ids, "bt#phone", {u"audio#phone"}, true,
     1, 1},
    {"two playback devices of the same name: the first wins",
     [] {
         // The lower-case "twin phone" is listed first and must be skipped, because names are
         // compared exactly. audio#2 is then the first real match and audio#3 is never tried.
         add_device(u"bt#phone", u"Twin Phone");
         add_device(u"audio#1", u"twin phone", audio);
         add_device(u"audio#2", u"Twin Phone", audio);
         add_device(u"audio#3", u"Twin Phone", audio);
     },
     "bt#phone", {u"audio#2"}, true, 1, 1},
    {"names differing in case do not match",
     [] {
         add_device(u"bt#phone", u"Pixel Phone");
         add_device(u"audio#phone", u"PIXEL PHONE", audio);
     },
     "bt#phone", {}, false, 0, 1},
    {"an unknown id", a_phone_with_two_ids, "nobody", {}, false, 0, 1},
    {"an empty id", a_phone_with_two_ids, "", {}, false, 0, 1},
    {"the requested device's name unreadable",
     [] {
         standin_fail(standin_read_error, E_FAIL);
         add_device(u"bt#phone", u"Pixel Phone", standin_name_fails);
         add_device(u"audio#phone", u"Pixel Phone", audio);
     },
     "bt#phone", {}, false, 0, 1},
    {"a candidate's name unreadable: the next one of that name",
     [] {
         // An unreadable candidate must not end the search: audio#1 is passed over and audio#2 is
         // used.
         standin_fail(standin_read_error, E_FAIL);
         add_device(u"bt#phone", u"Pixel Phone");
         add_device(u"audio#1", u"Pixel Phone", audio | standin_name_fails);
         add_device(u"audio#2", u"Pixel Phone", audio);
     },
     "bt#phone", {u"audio#2"}, true, 1, 1},
    {"the matching candidate's id unreadable",
     [] {
         // Unlike an unreadable name, the match is made here, but without an id there is nothing
         // to give to TryCreateFromId, so created stays empty.
         standin_fail(standin_read_error, E_FAIL);
         add_device(u"bt#phone", u"Pixel Phone");
         add_device(u"audio#phone", u"Pixel Phone", audio | standin_id_fails);
     },
     "bt#phone", {}, false, 0, 1},
    {"CreateFromIdAsync failing",
     two_ids_and([] { standin_fail(standin_create_from_id, E_FAIL); }),
     "bt#phone", {}, false, 0, 1},
    {"CreateFromIdAsync failing later",
     two_ids_and([] { standin_set_operation(standin_op_create_from_id, standin_later, standin_fails, E_FAIL); }),
     "bt#phone", {}, false, 0, 1},
    {"CreateFromIdAsync cancelled",
     two_ids_and([] { standin_set_operation(standin_op_create_from_id, standin_racing, standin_cancelled, S_OK); }),
     "bt#phone", {}, false, 0, 1},
    {"CreateFromIdAsync finishing later on another thread",
     two_ids_and([] {
         standin_set_operation(standin_op_create_from_id, standin_later, standin_succeeds, S_OK);
         standin_set_operation(standin_op_find_all, standin_later, standin_succeeds, S_OK);
     }),
     "bt#phone", {u"audio#phone"}, true, 1, 1},
    {"the playback enumeration failing",
     two_ids_and([] { standin_set_operation(standin_op_find_all, standin_at_once, standin_fails, E_FAIL); }),
     "audio#phone", {}, false, 0, 1},
    {"the playback enumeration cancelled",
     two_ids_and([] { standin_set_operation(standin_op_find_all, standin_later, standin_cancelled, S_OK); }),
     "audio#phone", {}, false, 0, 1},
    {"the playback selector failing",
     two_ids_and([] { standin_fail(standin_playback_selector, E_FAIL); }),
     "audio#phone", {}, false, 0, 0},
    {"an empty playback selector",
     two_ids_and([] { standin_set_selector(1, L"", 0); }),
     "audio#phone", {}, false, 0, 0},
    {"TryCreateFromId failing",
     two_ids_and([] { standin_fail(standin_try_create, E_ACCESSDENIED); }),
     "audio#phone", {u"audio#phone"}, false, 0, 0},
    {"Start failing: no listening, the connection is released",
     two_ids_and([] { standin_fail(standin_start, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)); }),
     "audio#phone", {u"audio#phone"}, false, 1, 0},
    {"an id with an unpaired surrogate, read back as U+FFFD",
     [] {
         // The bytes EF BF BD in the request are U+FFFD in UTF-8, which is not the stored unit
         // D800, so the lookup finds no device. Both names are equal, so a successful lookup would
         // have led to audio#odd.
         add_device(u"bt#\xD800", u"Odd \xDC01 Phone");
         add_device(u"audio#odd", u"Odd \xDC01 Phone", audio);
     },
     "bt#\xEF\xBF\xBD", {}, false, 0, 1},
};

TEST_F(ListeningTest, TheWorkerPicksTheDevice) {
    for (const auto& c : listen_cases) {
        SCOPED_TRACE(c.title);
        standin_reset();
        c.script();
        {
            AppDriver app{make_winrt_runtime()};
            EXPECT_EQ(app.listen(c.requested).json, "\"Listen mode activated.\"");
            ASSERT_TRUE(app.workers_done());
            EXPECT_EQ(try_create_ids(), c.created);
            EXPECT_EQ(app.status(), c.held ? "\"Active\"" : "null");
            EXPECT_EQ(standin_counter(standin_start_calls), c.starts);
            EXPECT_EQ(standin_counter(standin_create_from_id_calls), c.create_from_id_calls);
            EXPECT_EQ(standin_counter(standin_live_connections), c.held ? 1 : 0);
            // A held connection was started and then opened; a failed start is not opened.
            EXPECT_EQ(standin_counter(standin_open_calls), c.held ? 1 : 0);
            EXPECT_EQ(standin_counter(standin_open_connections), c.held ? 1 : 0);
            EXPECT_EQ(live_objects_settled(c.held ? 1 : 0), c.held ? 1 : 0) << "objects kept after the worker";
        }
        // The session ends with the application; so does the connection.
        EXPECT_EQ(standin_counter(standin_live_connections), 0);
    }
}

// Listen starts the connection, then opens it. An open that fails in any
// way is no listening: the session lets the connection go, and the status
// is null (a failed start leaves nothing either: see the cases above).
TEST_F(ListeningTest, AFailedOpenIsNoListening) {
    struct Case {
        std::string title;
        std::function<void()> script;
    };
    const std::vector<Case> cases{
        {"OpenAsync failing", [] { standin_fail(standin_open, E_ACCESSDENIED); }},
        {"the open failing later",
         [] { standin_set_operation(standin_op_open, standin_later, standin_fails, E_FAIL); }},
        {"the open failing: device not connected",
         [] {
             standin_set_operation(standin_op_open, standin_at_once, standin_fails,
                                   HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
         }},
        {"status DeniedBySystem", [] { standin_set_open_status(2, E_ACCESSDENIED); }},
        {"status RequestTimedOut, no extended error", [] { standin_set_open_status(1, S_OK); }},
        {"the open never finishing",
         [] { standin_set_operation(standin_op_open, standin_never, standin_succeeds, S_OK); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        standin_reset();
        a_phone_with_two_ids();
        c.script();
        {
            AppDriver app{make_winrt_runtime(std::chrono::milliseconds(200))};
            EXPECT_EQ(app.listen("audio#phone").json, "\"Listen mode activated.\"");
            ASSERT_TRUE(app.workers_done());
            EXPECT_EQ(app.status(), "null");
            EXPECT_EQ(standin_counter(standin_start_calls), 1);
            EXPECT_EQ(standin_counter(standin_open_calls), 1);
            // An open finishing on another thread lets go of its objects there.
            EXPECT_EQ(live_objects_settled(0), 0);
            EXPECT_EQ(standin_counter(standin_live_connections), 0);
            EXPECT_EQ(standin_counter(standin_state_handlers), 0) << "StateChanged still watched";
            EXPECT_EQ(app.call("stop_listening").json, "\"No active connection to stop.\"");
        }
    }
}

// An opened connection that the remote device closes (StateChanged, State
// Closed) leaves the session; one that already left it stays out, and the
// newest request keeps deciding.
TEST_F(ListeningTest, AConnectionClosedByTheDeviceLeavesTheSession) {
    struct Case {
        std::string title;
        std::vector<std::string> before;  // requests before the devices close ("stop", or an id)
        std::vector<std::string> after;
        int closed;                       // connections the close found open
        const char* status;
        LONG live;
    };
    const std::vector<Case> cases{
        {"the listened device closes", {"a"}, {}, 1, "null", 0},
        {"after a stop: nothing left to close", {"a", "stop"}, {}, 0, "null", 0},
        {"the newer device closes", {"a", "b"}, {}, 1, "null", 0},
        {"listening again after the close", {"a"}, {"a"}, 1, "\"Active\"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        standin_reset();
        add_device(u"a", u"A Phone", audio);
        add_device(u"b", u"B Tablet", audio);
        {
            AppDriver app{make_winrt_runtime()};
            auto request = [&](const std::vector<std::string>& requests) {
                for (const auto& r : requests) {
                    if (r == "stop") {
                        app.call("stop_listening");
                    } else {
                        app.listen(r);
                    }
                    ASSERT_TRUE(app.workers_done());
                }
            };
            request(c.before);
            EXPECT_EQ(standin_close_connections(), c.closed);
            request(c.after);
            EXPECT_EQ(app.status(), c.status);
            EXPECT_EQ(standin_counter(standin_live_connections), c.live);
            EXPECT_EQ(standin_counter(standin_open_connections), c.live);
            EXPECT_EQ(standin_counter(standin_state_handlers), c.live) << "one handler per connection held";
            EXPECT_GE(standin_counter(standin_state_changes), c.closed);
        }
        EXPECT_EQ(standin_counter(standin_state_handlers), 0);
    }
}

// The slot's reference is the only one kept: replacing it or stopping
// releases the connection, which is closed as it goes.
TEST_F(ListeningTest, ConnectionsAreReleasedWhenReplacedOrStopped) {
    add_device(u"a", u"A Phone", audio);
    add_device(u"b", u"B Tablet", audio);
    AppDriver app{make_winrt_runtime()};

    app.listen("a");
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(standin_counter(standin_live_connections), 1);
    EXPECT_EQ(standin_counter(standin_open_connections), 1);
    EXPECT_EQ(standin_counter(standin_connection_close_calls), 0);
    EXPECT_EQ(app.status(), "\"Active\"");

    app.listen("b");
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(standin_counter(standin_live_connections), 1) << "the replaced connection was not released";
    EXPECT_EQ(standin_counter(standin_connection_close_calls), 1) << "the replaced connection was not closed";
    EXPECT_EQ(standin_counter(standin_start_calls), 2);

    app.listen("b");
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(standin_counter(standin_live_connections), 1);
    EXPECT_EQ(standin_counter(standin_connection_close_calls), 2);
    EXPECT_EQ(try_create_ids(), (std::vector<std::u16string>{u"a", u"b", u"b"}));

    EXPECT_EQ(app.call("stop_listening").json, "\"Stopped listening.\"");
    EXPECT_EQ(standin_counter(standin_live_connections), 0) << "stopping did not close the connection";
    EXPECT_EQ(standin_counter(standin_connection_close_calls), 3);
    EXPECT_EQ(app.status(), "null");
    EXPECT_EQ(app.call("stop_listening").json, "\"No active connection to stop.\"");
    EXPECT_EQ(standin_counter(standin_connection_close_calls), 3);
    EXPECT_EQ(live_objects_settled(0), 0);
}

// The exit lets the connection go like a stop: it is closed, once.
TEST_F(ListeningTest, TheExitClosesTheConnection) {
    add_device(u"a", u"A Phone", audio);
    AppDriver app{make_winrt_runtime()};
    app.listen("a");
    ASSERT_TRUE(app.workers_done());
    EXPECT_EQ(standin_counter(standin_open_connections), 1);
    EXPECT_TRUE(app.application().end_session(std::chrono::seconds(4)));
    EXPECT_EQ(standin_counter(standin_connection_close_calls), 1);
    EXPECT_EQ(standin_counter(standin_open_connections), 0);
    EXPECT_EQ(standin_counter(standin_live_connections), 0);
    EXPECT_EQ(app.status(), "null");
}

TEST_F(ListeningTest, ConcurrentListensLeaveOneConnection) {
    // Gives the ids d0 to d5 under one shared name, so only the id tells the devices apart.
    for (int i = 0; i < 6; ++i) add_device(u"d" + std::u16string(1, char16_t(u'0' + i)), u"Phone", audio);
    // Enumerations that finish later give the six workers of a round the chance to overlap.
    standin_set_operation(standin_op_find_all, standin_later, standin_succeeds, S_OK);
    AppDriver app{make_winrt_runtime()};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) app.listen("d" + std::to_string(i));
        ASSERT_TRUE(app.workers_done());
        EXPECT_EQ(standin_counter(standin_live_connections), 1);
        EXPECT_EQ(app.status(), "\"Active\"");
    }
    // The last listen of each round wins; the ones it superseded may end
    // before they start anything.
    EXPECT_GE(standin_counter(standin_start_calls), 3);
    // At most one start per listen: 3 rounds of 6 make 18. The lower bound of 3 is one start for
    // each round's surviving connection.
    EXPECT_LE(standin_counter(standin_start_calls), 18);
    EXPECT_EQ(app.call("stop_listening").json, "\"Stopped listening.\"");
    EXPECT_EQ(standin_counter(standin_live_connections), 0);
}

}  // namespace
}  // namespace velto::testing
