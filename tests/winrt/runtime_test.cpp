// The Windows Runtime device runtime on its own: errors, apartments, connections.

#include <windows.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winrt/winrt_runtime.h"
#include "standin.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

// A thread without any COM apartment can use the runtime: the runtime holds
// the process's multithreaded apartment, and the thread is in it implicitly.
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

// The apartment of a thread started now, as a worker would be.
HRESULT apartment_of_a_new_thread(APTTYPEQUALIFIER* qualifier) {
    HRESULT hr = E_FAIL;
    APTTYPE type{};
    std::thread([&] { hr = CoGetApartmentType(&type, qualifier); }).join();
    return hr;
}

// Another component's multithreaded apartment is there when the factories
// are activated, and goes. The runtime's workers have no apartment of their
// own: the runtime must hold the multithreaded one itself, or its threads
// are left in none and every call on the cached factories fails.
TEST(ApartmentTest, AForeignMultithreadedApartmentComesAndGoes) {
    APTTYPEQUALIFIER qualifier{};
    if (apartment_of_a_new_thread(&qualifier) != CO_E_NOTINITIALIZED) {
        GTEST_SKIP() << "this process already holds the multithreaded apartment; ctest runs each test in a "
                        "process of its own";
    }
    standin_reset();
    std::promise<HRESULT> joined;
    std::promise<void> leave;
    std::thread component([&] {
        joined.set_value(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        leave.get_future().wait();
        CoUninitialize();
    });
    ASSERT_EQ(joined.get_future().get(), S_OK);

    auto runtime = make_winrt_runtime();
    auto selector_on_a_new_thread = [&] {
        Result<std::string> selector = RuntimeError{};
        std::thread([&] { selector = runtime->playback_device_selector(); }).join();
        return selector;
    };
    auto before = selector_on_a_new_thread();
    ASSERT_TRUE(before.ok()) << before.error().text();

    leave.set_value();
    component.join();
    EXPECT_EQ(apartment_of_a_new_thread(&qualifier), S_OK) << "a new thread is in no apartment";
    EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
    auto after = selector_on_a_new_thread();
    ASSERT_TRUE(after.ok()) << after.error().text();
    EXPECT_EQ(after.value(), "standin:playback");
    EXPECT_EQ(standin_counter(standin_activations), 1);
    EXPECT_EQ(standin_counter(standin_calls_without_apartment), 0);
}

// A fresh stand-in whose one device, "x", can send audio.
std::shared_ptr<DeviceRuntime> runtime_with_one_device(
    std::chrono::milliseconds wait_limit = default_winrt_wait_limit) {
    standin_reset();
    add_device(u"x", u"X Phone", standin_playback);
    return make_winrt_runtime(wait_limit);
}

std::shared_ptr<PlaybackConnection> connection_to(DeviceRuntime& runtime, const std::string& id) {
    auto created = runtime.try_create_playback_connection(id);
    if (!created.ok()) return nullptr;
    return std::move(created.value());
}

// Start alone lets the device connect from its side; start() also opens the
// connection, as nothing plays before it is opened.
TEST(ConnectionTest, StartOpensAndTheLastReleaseCloses) {
    auto runtime = runtime_with_one_device();
    std::shared_ptr<PlaybackConnection> first = connection_to(*runtime, "x");
    ASSERT_TRUE(first);
    std::shared_ptr<PlaybackConnection> second = first;
    EXPECT_EQ(standin_counter(standin_open_connections), 0);
    EXPECT_TRUE(first->start().ok());
    EXPECT_EQ(standin_counter(standin_open_calls), 1);
    EXPECT_EQ(standin_counter(standin_open_connections), 1);
    first.reset();
    EXPECT_EQ(standin_counter(standin_live_connections), 1);
    EXPECT_EQ(standin_counter(standin_open_connections), 1);
    second.reset();
    EXPECT_EQ(standin_counter(standin_live_connections), 0);
    EXPECT_EQ(standin_counter(standin_open_connections), 0);

    auto none = runtime->try_create_playback_connection("no such device");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());

    standin_fail(standin_start, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    auto failing = runtime->try_create_playback_connection("x");
    ASSERT_TRUE(failing.ok() && failing.value());
    const Result<void> started = failing.value()->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text(), "The device is not connected. (0x8007048F)");
    EXPECT_EQ(standin_counter(standin_open_calls), 1) << "opened a connection that did not start";
    failing.value().reset();
    EXPECT_EQ(standin_counter(standin_live_connections), 0);
    EXPECT_EQ(live_objects_settled(0), 0);
}

struct OpenCase {
    std::string title;
    std::function<void()> script;
    HRESULT code;  // of the error start() gives
};

// However the open fails, start fails with the reason: the sound cannot
// play. Nothing is left behind, and nothing ends later.
TEST(ConnectionTest, AFailedOpenFailsTheStart) {
    constexpr HRESULT not_connected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    constexpr HRESULT timed_out = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    const std::vector<OpenCase> cases{
        {"OpenAsync failing", [] { standin_fail(standin_open, E_ACCESSDENIED); }, E_ACCESSDENIED},
        {"the open failing", [] { standin_set_operation(standin_op_open, standin_later, standin_fails, not_connected); },
         not_connected},
        {"the open cancelled", [] { standin_set_operation(standin_op_open, standin_racing, standin_cancelled, S_OK); },
         HRESULT_FROM_WIN32(ERROR_CANCELLED)},
        {"the open giving no result",
         [] { standin_set_operation(standin_op_open, standin_at_once, standin_empty_result, S_OK); }, E_POINTER},
        {"status RequestTimedOut", [] { standin_set_open_status(1, S_OK); }, timed_out},
        {"status DeniedBySystem", [] { standin_set_open_status(2, E_ACCESSDENIED); }, E_ACCESSDENIED},
        {"status UnknownFailure, later", [] {
             standin_set_open_status(3, not_connected);
             standin_set_operation(standin_op_open, standin_later, standin_succeeds, S_OK);
         }, not_connected},
        {"status UnknownFailure, no extended error", [] { standin_set_open_status(3, S_OK); }, E_FAIL},
        {"the open never finishing", [] { standin_set_operation(standin_op_open, standin_never, standin_succeeds, S_OK); },
         timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto runtime = runtime_with_one_device(200ms);
        c.script();
        std::shared_ptr<PlaybackConnection> connection = connection_to(*runtime, "x");
        ASSERT_TRUE(connection);
        bool ended = false;
        connection->on_end([&] { ended = true; });
        const Result<void> started = connection->start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().code, static_cast<std::uint32_t>(c.code)) << started.error().text();
        EXPECT_EQ(standin_counter(standin_start_calls), 1);
        EXPECT_EQ(standin_counter(standin_open_calls), 1);
        EXPECT_EQ(standin_counter(standin_open_connections), 0);
        connection.reset();
        // An open finishing on another thread lets go of its objects there.
        EXPECT_EQ(live_objects_settled(0), 0);
        EXPECT_FALSE(ended) << "a connection that never opened cannot end";
        EXPECT_EQ(standin_counter(standin_live_connections), 0);
        EXPECT_EQ(standin_counter(standin_state_handlers), 0);
        EXPECT_EQ(standin_counter(standin_other_calls), 0);
    }
}

// StateChanged to Closed after the open is the connection's end, told once
// on the thread that raised it; a change the stand-in raised before the
// watcher was set is told when it is set.
TEST(ConnectionTest, ACloseByTheDeviceIsTheConnectionsEnd) {
    auto runtime = runtime_with_one_device();
    std::shared_ptr<PlaybackConnection> connection = connection_to(*runtime, "x");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->start().ok());
    EXPECT_EQ(standin_counter(standin_state_handlers), 1);
    std::atomic<int> ends{0};
    std::atomic<DWORD> on_thread{0};
    connection->on_end([&] {
        ++ends;
        on_thread = GetCurrentThreadId();
    });
    EXPECT_EQ(ends.load(), 0);
    EXPECT_EQ(standin_close_connections(), 1);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_NE(on_thread.load(), GetCurrentThreadId());
    EXPECT_EQ(standin_counter(standin_open_connections), 0);
    EXPECT_EQ(standin_close_connections(), 0);
    EXPECT_EQ(ends.load(), 1);

    // Closed before anyone watched: told at once.
    std::shared_ptr<PlaybackConnection> again = connection_to(*runtime, "x");
    ASSERT_TRUE(again->start().ok());
    EXPECT_EQ(standin_close_connections(), 1);
    bool told = false;
    again->on_end([&] { told = true; });
    EXPECT_TRUE(told);

    connection.reset();
    again.reset();
    EXPECT_EQ(standin_counter(standin_state_handlers), 0) << "StateChanged handlers left registered";
    EXPECT_EQ(live_objects_settled(0), 0);
}

// An operation still running at the wait limit is cancelled and closed, so
// it lets go of the handler and whatever it holds; the error carries
// ERROR_TIMEOUT whatever words the system has for it.
TEST(ConnectionTest, AnOperationPastTheWaitLimitIsCancelledAndClosed) {
    auto runtime = runtime_with_one_device(200ms);
    standin_set_operation(standin_op_find_all, standin_never, standin_succeeds, S_OK);
    auto found = runtime->find_all("standin:playback");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().code, static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_TIMEOUT)));
    EXPECT_EQ(standin_counter(standin_cancel_calls), 1);
    EXPECT_EQ(standin_counter(standin_close_calls), 1);
    EXPECT_EQ(standin_counter(standin_handler_calls), 1) << "the cancelled operation did not complete";
    EXPECT_EQ(live_objects_settled(0), 0);

    // Finished operations are left alone.
    standin_set_operation(standin_op_find_all, standin_later, standin_succeeds, S_OK);
    EXPECT_TRUE(runtime->find_all("standin:playback").ok());
    EXPECT_EQ(standin_counter(standin_cancel_calls), 1);
    EXPECT_EQ(standin_counter(standin_close_calls), 1);
    EXPECT_EQ(live_objects_settled(0), 0);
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
