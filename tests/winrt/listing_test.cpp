// list_bluetooth_devices over the stand-in classes, as the page receives it.

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winrt/winrt_runtime.h"
#include "standin.h"
#include "support/app_driver.h"
#include "support/listing_cases.h"
#include "win/utf16.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

// The stand-in's texts are char16_t, Windows' wchar_t: the same code units.
std::u16string u16(const std::string& utf8) {
    const std::wstring wide = win::widen(utf8);
    return std::u16string(wide.begin(), wide.end());
}
std::string u8(const std::u16string& utf16) { return win::narrow(std::wstring(utf16.begin(), utf16.end())); }

using ListingTest = StandinTest;

TEST_F(ListingTest, SharedCasesGiveTheSameRepliesAsOnLinux) {
    for (const auto& listing : listing_cases()) {
        SCOPED_TRACE(listing.title);
        // Several cases run inside one test, so SetUp alone is not enough: without this reset the
        // devices of earlier cases would pile up in the list.
        standin_reset();
        for (std::size_t i = 0; i < listing.devices.size(); ++i) {
            add_device(u16(listing_device_id(static_cast<int>(i))), u16(listing.devices[i].name),
                       listing.devices[i].connected ? standin_connected : 0);
        }
        AppDriver app{make_winrt_runtime()};
        const Reply listed = app.list();
        EXPECT_TRUE(listed.success);
        EXPECT_EQ(listed.json, listing.reply);
        // Factories are not counted as live objects, so 0 is reachable while the app still holds
        // its runtime.
        EXPECT_EQ(live_objects_settled(0), 0) << "objects kept after the reply";
    }
}

// Three devices the cases below script around: a connected phone, a tablet
// and a laptop, in that order.
void three_devices(int phone_flags = standin_connected, int tablet_flags = 0, int laptop_flags = 0) {
    add_device(u"p", u"Pixel Phone", phone_flags);
    add_device(u"t", u"iPad Air", tablet_flags);
    add_device(u"l", u"Work Laptop", laptop_flags);
}
const std::string phone = device_entry("p", "\"Pixel Phone\"", "phone", true);
const std::string phone_unconnected = device_entry("p", "\"Pixel Phone\"", "phone", false);
const std::string tablet = device_entry("t", "\"iPad Air\"", "tablet", false);
const std::string laptop = device_entry("l", "\"Work Laptop\"", "computer", false);
const std::string all_three = "[" + phone + "," + tablet + "," + laptop + "]";

// One scripted listing: `script` runs right after a reset, and `reply` is a JSON array on success
// or a quoted error text on failure.
struct ListCase {
    std::string title;
    std::function<void()> script;
    bool success;
    std::string reply;
};

// The texts are Wine's messages for the codes (Windows words some of them
// differently); Wine has none for 0x80040154, 0x80004002 and 0x80004003.
const std::vector<ListCase> list_cases{
    {"three devices", [] { three_devices(); }, true, all_three},
    {"a device listed twice stays twice, in order",
     [] {
         add_device(u"t", u"iPad Air");
         add_device(u"p", u"Pixel Phone", standin_connected);
         add_device(u"t", u"iPad Air");
     },
     true, "[" + tablet + "," + phone + "," + tablet + "]"},
    {"a failed Id read lists the device with an empty id, not connected",
     [] {
         standin_fail(standin_read_error, E_ACCESSDENIED);
         three_devices(standin_connected | standin_id_fails);
     },
     true, "[" + device_entry("", "\"Pixel Phone\"", "phone", false) + "," + tablet + "," + laptop + "]"},
    {"a failed Name read counts as empty: not listed",
     [] {
         standin_fail(standin_read_error, E_FAIL);
         three_devices(standin_connected, standin_name_fails);
     },
     true, "[" + phone + "," + laptop + "]"},
    {"FromIdAsync failing as a call: not connected",
     [] {
         standin_fail(standin_from_id, E_FAIL);
         three_devices();
     },
     true, "[" + phone_unconnected + "," + tablet + "," + laptop + "]"},
    {"FromIdAsync failing as an operation: not connected",
     [] {
         standin_set_operation(standin_op_from_id, standin_later, standin_fails, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
         three_devices();
     },
     true, "[" + phone_unconnected + "," + tablet + "," + laptop + "]"},
    {"FromIdAsync cancelled: not connected",
     [] {
         standin_set_operation(standin_op_from_id, standin_at_once, standin_cancelled, S_OK);
         three_devices();
     },
     true, "[" + phone_unconnected + "," + tablet + "," + laptop + "]"},
    {"FromIdAsync with no device: not connected",
     [] {
         standin_set_operation(standin_op_from_id, standin_racing, standin_empty_result, S_OK);
         three_devices();
     },
     true, "[" + phone_unconnected + "," + tablet + "," + laptop + "]"},
    {"ConnectionStatus failing: not connected",
     [] {
         standin_fail(standin_read_error, E_FAIL);
         three_devices(standin_connected | standin_status_fails);
     },
     true, "[" + phone_unconnected + "," + tablet + "," + laptop + "]"},
    {"FromIdAsync finishing later on another thread", 
     [] {
         standin_set_operation(standin_op_from_id, standin_later, standin_succeeds, S_OK);
         three_devices(standin_connected, standin_connected);
     },
     true, "[" + phone + "," + device_entry("t", "\"iPad Air\"", "tablet", true) + "," + laptop + "]"},
    {"FromIdAsync finishing between status and handler",
     [] {
         standin_set_operation(standin_op_from_id, standin_racing, standin_succeeds, S_OK);
         three_devices();
     },
     true, all_three},
    {"FindAllAsync finishing later on another thread",
     [] {
         standin_set_operation(standin_op_find_all, standin_later, standin_succeeds, S_OK);
         three_devices();
     },
     true, all_three},
    {"FindAllAsync finishing between status and handler",
     [] {
         standin_set_operation(standin_op_find_all, standin_racing, standin_succeeds, S_OK);
         three_devices();
     },
     true, all_three},
    {"GetAt failing ends the list there",
     [] {
         standin_break_get_at(1, E_FAIL);
         three_devices();
     },
     true, "[" + phone + "]"},
    {"GetAt giving no object ends the list there",
     [] {
         standin_break_get_at(2, S_OK);
         three_devices();
     },
     true, "[" + phone + "," + tablet + "]"},
    {"GetAt failing at once gives an empty list",
     [] {
         standin_break_get_at(0, E_UNEXPECTED);
         three_devices();
     },
     true, "[]"},
    {"FindAllAsync call failing with a described code",
     [] {
         standin_fail(standin_find_all, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
         three_devices();
     },
     false, "\"Element not found. (0x80070490)\""},
    {"FindAllAsync call failing with a code without description",
     [] {
         standin_fail(standin_find_all, REGDB_E_CLASSNOTREG);
         three_devices();
     },
     false, "\"0x80040154\""},
    {"FindAllAsync operation failing later",
     [] {
         standin_set_operation(standin_op_find_all, standin_later, standin_fails, E_NOINTERFACE);
         three_devices();
     },
     false, "\"0x80004002\""},
    {"FindAllAsync operation failing at once",
     [] {
         standin_set_operation(standin_op_find_all, standin_at_once, standin_fails, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
         three_devices();
     },
     false, "\"Element not found. (0x80070490)\""},
    {"FindAllAsync cancelled",
     [] {
         standin_set_operation(standin_op_find_all, standin_later, standin_cancelled, S_OK);
         three_devices();
     },
     false, "\"Operation canceled by user. (0x800704C7)\""},
    {"FindAllAsync with no collection",
     [] {
         standin_set_operation(standin_op_find_all, standin_at_once, standin_empty_result, S_OK);
         three_devices();
     },
     false, "\"0x80004003\""},
    {"the Bluetooth selector failing",
     [] {
         standin_fail(standin_bluetooth_selector, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
         three_devices();
     },
     false, "\"The device is not connected. (0x8007048F)\""},
    {"the classes not registered",
     [] {
         standin_fail(standin_activation, REGDB_E_CLASSNOTREG);
         three_devices();
     },
     false, "\"0x80040154\""},
    {"unpaired surrogates read back as U+FFFD",
     [] {
         add_device(u"a\xD800", u"Phone \xD800 end", standin_connected);
         add_device(u"b", u"Phone \xDC00\xD800 swapped");
         add_device(u"c", u"Phone at the end \xDBFF");
         add_device(u"d", u"Phone \xD83C\xDFA7 paired");
     },
     true,
     "[" + device_entry("a\xEF\xBF\xBD", "\"Phone \xEF\xBF\xBD end\"", "phone", false) + "," +
         device_entry("b", "\"Phone \xEF\xBF\xBD\xEF\xBF\xBD swapped\"", "phone", false) + "," +
         device_entry("c", "\"Phone at the end \xEF\xBF\xBD\"", "phone", false) + "," +
         device_entry("d", "\"Phone \xF0\x9F\x8E\xA7 paired\"", "phone", false) + "]"},
    {"empty ids and names",
     [] {
         add_device(u"", u"Empty Id Phone", standin_connected);
         add_device(u"e", u"", standin_connected);
     },
     true, "[" + device_entry("", "\"Empty Id Phone\"", "phone", false) + "]"},
};

TEST_F(ListingTest, RepliesThePageSees) {
    for (const auto& c : list_cases) {
        SCOPED_TRACE(c.title);
        standin_reset();
        c.script();
        // A new runtime for each case has to activate the factories again, which the case with
        // unregistered classes depends on.
        AppDriver app{make_winrt_runtime()};
        const Reply listed = app.list();
        EXPECT_EQ(listed.success, c.success);
        EXPECT_EQ(listed.json, c.reply);
        EXPECT_EQ(live_objects_settled(0), 0) << "objects kept after the reply";
        // Listing must not create a playback connection along the way.
        EXPECT_EQ(standin_counter(standin_live_connections), 0);
    }
}

TEST_F(ListingTest, AVeryLongNameIsKeptWhole) {
    const std::u16string name = u"Phone " + std::u16string(200'000, u'\x00E9');
    add_device(u"long", name);
    AppDriver app{make_winrt_runtime()};
    const Reply listed = app.list();
    ASSERT_TRUE(listed.success);
    EXPECT_EQ(listed.json, "[" + device_entry("long", "\"" + u8(name) + "\"", "phone", false) + "]");
}

// A stuck operation gives up after the wait limit instead of holding the
// worker for good, and is cancelled and closed. The page gets the system's
// words for ERROR_TIMEOUT (they differ between Wine and Windows) and the code.
TEST_F(ListingTest, AStuckOperationEndsWithATimeout) {
    three_devices();
    standin_set_operation(standin_op_find_all, standin_never, standin_succeeds, S_OK);
    AppDriver app{make_winrt_runtime(300ms)};
    const Reply stuck = app.list();
    EXPECT_FALSE(stuck.success);
    EXPECT_TRUE(stuck.json.ends_with(" (0x800705B4)\"") || stuck.json == "\"0x800705B4\"") << stuck.json;
    EXPECT_EQ(standin_counter(standin_cancel_calls), 1);
    EXPECT_EQ(standin_counter(standin_close_calls), 1);

    standin_set_operation(standin_op_find_all, standin_at_once, standin_succeeds, S_OK);
    standin_set_operation(standin_op_from_id, standin_never, standin_succeeds, S_OK);
    EXPECT_EQ(app.list().json, "[" + phone_unconnected + "," + tablet + "," + laptop + "]");
    EXPECT_EQ(standin_counter(standin_cancel_calls), 4);
    EXPECT_EQ(standin_counter(standin_close_calls), 4);
    EXPECT_EQ(live_objects_settled(0), 0);
}

// Calls from many pool threads at once, none of which has a COM apartment:
// the factories are activated on first use and then shared.
TEST_F(ListingTest, ConcurrentCallsShareTheFactories) {
    three_devices();
    standin_set_operation(standin_op_from_id, standin_later, standin_succeeds, S_OK);
    AppDriver app{make_winrt_runtime()};
    std::vector<std::future<Reply>> replies;
    // All twelve calls are sent before the first wait, so that they can overlap on the first
    // activation.
    for (int i = 0; i < 12; ++i) replies.push_back(app.send("list_bluetooth_devices"));
    for (auto& reply : replies) {
        // The bounded wait turns a deadlock into a failed test instead of a hung run.
        ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(reply.get().json, all_three);
    }
    const LONG activations = standin_counter(standin_activations);
    // At least the DeviceInformation and BluetoothDevice factories are needed. The exact number is
    // left open, as threads racing on first use may each activate one.
    EXPECT_GE(activations, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(app.list().json, all_three);
    EXPECT_EQ(standin_counter(standin_activations), activations) << "factories activated again";
    EXPECT_EQ(live_objects_settled(0), 0);
}

}  // namespace
}  // namespace velto::testing
