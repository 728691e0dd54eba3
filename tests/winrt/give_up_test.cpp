// The waiting rule of the runtime interface (platform/device_runtime.h) on
// Windows: an operation the system never finishes is given up once the
// calling thread's work no longer wants its answer.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/give_up.h"
#include "platform/winrt/winrt_runtime.h"
#include "standin.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

// Waits until the stand-in has counted `counter` at least once; false after
// a deadline.
bool counted(StandinCounter counter) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (standin_counter(counter) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Wait {
    const char* name;
    StandinOperation operation;  // the one that never finishes
    StandinCounter called;       // counted once the operation exists
    // Makes the runtime call that waits for it; its error, if any.
    std::function<std::optional<RuntimeError>(DeviceRuntime&)> call;
};

template <class T>
std::optional<RuntimeError> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<RuntimeError>(result.error());
}

const std::vector<Wait> waits{
    {"FindAllAsync", standin_op_find_all, standin_find_all_calls,
     [](DeviceRuntime& r) { return error_of(r.find_all(r.playback_device_selector().value())); }},
    {"CreateFromIdAsync", standin_op_create_from_id, standin_create_from_id_calls,
     [](DeviceRuntime& r) { return error_of(r.create_from_id("phone")); }},
    {"FromIdAsync", standin_op_from_id, standin_from_id_calls,
     [](DeviceRuntime& r) {
         auto listed = r.find_all(r.bluetooth_device_selector().value()).value();
         return error_of(listed->bluetooth_connection_status("phone"));
     }},
    {"OpenAsync", standin_op_open, standin_open_calls,
     [](DeviceRuntime& r) { return error_of(r.try_create_playback_connection("phone").value()->start()); }},
};

using GiveUpTest = StandinTest;

// The wait limit is an hour and the operation never finishes: the call
// returns only by giving up. The operation is cancelled and closed, as at
// the limit.
TEST_F(GiveUpTest, AWaitEndsOnceItsWorkIsSuperseded) {
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.name);
        standin_reset();
        add_device(u"phone", u"Pixel Phone", standin_playback);
        standin_set_operation(wait.operation, standin_never, standin_succeeds, S_OK);
        auto runtime = make_winrt_runtime(1h);
        std::atomic<bool> superseded{false};
        auto answered = std::async(std::launch::async, [&] {
            GiveUpScope scope([&] { return superseded.load(); });
            return wait.call(*runtime);
        });
        ASSERT_TRUE(counted(wait.called));
        superseded = true;
        const std::optional<RuntimeError> error = answered.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, static_cast<std::uint32_t>(E_ABORT));
        EXPECT_EQ(error->description, superseded_description);
        EXPECT_EQ(standin_counter(standin_cancel_calls), 1);
        EXPECT_EQ(standin_counter(standin_close_calls), 1);
        runtime.reset();
        EXPECT_EQ(live_objects_settled(0), 0);
    }
}

}  // namespace
}  // namespace velto::testing
