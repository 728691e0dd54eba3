// The Windows Runtime device runtime on its own: texts, errors, apartments.

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winrt/utf16.h"
#include "platform/winrt/winrt_runtime.h"
#include "standin.h"

namespace velto::testing {
namespace {

struct TextCase {
    std::u16string utf16;
    std::string utf8;
};

// Covers pairs at both ends of their range and surrogates without a partner. In D800 D800 DC00 the
// first unit has no low surrogate after it and becomes U+FFFD, while the other two form U+10000,
// or F0 90 80 80. The last case shows that a null character is text, not an end; it is built by
// length because a literal would be cut off there.
TEST(Utf16Test, ReadBackWithUnpairedSurrogatesReplaced) {
    const std::vector<TextCase> cases{
        {u"", ""},
        {u"Pixel 8", "Pixel 8"},
        {u"Zo\u00EB \u6F22", "Zo\xC3\xAB \xE6\xBC\xA2"},
        {u"\xD83C\xDFA7", "\xF0\x9F\x8E\xA7"},
        {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        {u"a\xD800", "a\xEF\xBF\xBD"},
        {u"\xDC00z", "\xEF\xBF\xBDz"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winrt::to_utf8(c.utf16), c.utf8);
    }
}

TEST(Utf16Test, Utf8ToUtf16) {
    EXPECT_EQ(winrt::to_utf16("Zo\xC3\xAB \xF0\x9F\x8E\xA7"), u"Zo\u00EB \xD83C\xDFA7");
    EXPECT_EQ(winrt::to_utf16(""), u"");
    // Invalid input (which the JSON reader never lets through) still converts.
    EXPECT_EQ(winrt::to_utf16("a\xFF" "b"), u"a\xFFFD" "b");
    // ED A0 80 would encode the surrogate D800, which UTF-8 forbids: ED may not be followed by A0,
    // so each of the three bytes is replaced separately.
    EXPECT_EQ(winrt::to_utf16("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");
    // C0 can never start a sequence and AF can never stand alone, giving two replacements.
    EXPECT_EQ(winrt::to_utf16("\xC0\xAF"), u"\xFFFD\xFFFD");
    // A sequence cut short gives one replacement for each byte, not one for the whole.
    EXPECT_EQ(winrt::to_utf16("\xE2\x82"), u"\xFFFD\xFFFD");
}

// A thread without any COM apartment can use the runtime: the process joins
// the multithreaded apartment, and the thread is then in it implicitly.
TEST(ApartmentTest, AThreadWithoutApartmentJoinsTheMultithreadedOne) {
    standin_reset();
    auto runtime = make_winrt_runtime();
    // Starts as an error so that the check after the join passes only if the thread stored a real
    // result.
    Result<std::string> selector = RuntimeError{};
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    HRESULT apartment = E_FAIL;
    // A new thread is used because it surely has no apartment of its own, and the type is queried
    // on that same thread, since the answer belongs to the calling thread.
    std::thread([&] {
        selector = runtime->bluetooth_device_selector();
        apartment = CoGetApartmentType(&type, &qualifier);
    }).join();
    ASSERT_TRUE(selector.ok()) << selector.error().text();
    EXPECT_EQ(selector.value(), "standin:bluetooth");
    ASSERT_EQ(apartment, S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    // Implicit means the thread never initialized COM itself; had the runtime done so on this
    // thread, the qualifier would differ.
    EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
}

TEST(ConnectionTest, StateFollowsStartAndTheLastReleaseCloses) {
    standin_reset();
    // Without the playback flag TryCreateFromId gives no connection for this id.
    add_device(u"x", u"X Phone", standin_playback);
    auto runtime = make_winrt_runtime();
    auto created = runtime->try_create_playback_connection("x");
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(created.value());
    // Moved out so that `created` keeps no reference, which would hold the connection open past
    // the two resets below.
    std::shared_ptr<PlaybackConnection> first = std::move(created.value());
    std::shared_ptr<PlaybackConnection> second = first;
    EXPECT_EQ(first->state().value(), PlaybackConnectionState::closed);
    EXPECT_TRUE(first->start().ok());
    EXPECT_EQ(second->state().value(), PlaybackConnectionState::opened);
    first.reset();
    // One owner is left, so the connection must still be alive.
    EXPECT_EQ(standin_counter(standin_live_connections), 1);
    second.reset();
    EXPECT_EQ(standin_counter(standin_live_connections), 0);

    // An unknown id is a success holding nothing, which callers must tell apart from an error.
    auto none = runtime->try_create_playback_connection("no such device");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());

    // Only Start fails: the connection is still created, and it must go away on release even
    // though it never opened.
    standin_fail(standin_start, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    auto failing = runtime->try_create_playback_connection("x");
    ASSERT_TRUE(failing.ok() && failing.value());
    const Result<void> started = failing.value()->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text(), "The device is not connected. (0x8007048F)");
    failing.value().reset();
    EXPECT_EQ(standin_counter(standin_live_connections), 0);
}

// The listing asks the enumeration for each status; Windows gives none with
// it, so each lookup goes through FromIdAsync and ConnectionStatus, and the
// enumeration keeps working after the caller has let the runtime go.
TEST(CollectionTest, StatusLookupAsksFromIdAsyncForEachId) {
    standin_reset();
    add_device(u"p", u"Pixel Phone", standin_connected);
    add_device(u"t", u"iPad Air");
    auto runtime = make_winrt_runtime();
    auto selector = runtime->bluetooth_device_selector();
    ASSERT_TRUE(selector.ok());
    auto found = runtime->find_all(selector.value());
    ASSERT_TRUE(found.ok()) << found.error().text();
    std::shared_ptr<DeviceCollection> devices = std::move(found.value());
    // From here on the collection must hold whatever it needs for lookups by itself.
    runtime.reset();

    auto phone = devices->bluetooth_connection_status("p");
    ASSERT_TRUE(phone.ok()) << phone.error().text();
    EXPECT_EQ(phone.value(), BluetoothConnectionStatus::connected);
    auto tablet = devices->bluetooth_connection_status("t");
    ASSERT_TRUE(tablet.ok()) << tablet.error().text();
    EXPECT_EQ(tablet.value(), BluetoothConnectionStatus::disconnected);
    // One call for each lookup shows that no status came from the enumeration.
    EXPECT_EQ(standin_counter(standin_from_id_calls), 2);

    // Here the error reaches the caller with its code; it is the listing that turns it into "not
    // connected".
    standin_set_operation(standin_op_from_id, standin_later, standin_fails, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    auto failed = devices->bluetooth_connection_status("p");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "Element not found. (0x80070490)");
    // "p" was already looked up once, so a third call proves that statuses are not remembered.
    EXPECT_EQ(standin_counter(standin_from_id_calls), 3);

    devices.reset();
    EXPECT_EQ(live_objects_settled(0), 0) << "objects kept after the enumeration went";
}

}  // namespace
}  // namespace velto::testing
