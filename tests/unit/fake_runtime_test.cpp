// The fake runtime keeps the runtime interface's waiting rule
// (platform/device_runtime.h), which the session tests rely on.

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/give_up.h"
#include "platform/fake/fake_runtime.h"

namespace velto {
namespace {

struct HeldCall {
    const char* name;
    fake::Op op;
    // Makes the call; its error, if any.
    std::function<std::optional<RuntimeError>(fake::Runtime&)> call;
};

template <class T>
std::optional<RuntimeError> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<RuntimeError>(result.error());
}

const std::vector<HeldCall> held_calls{
    {"find_all", fake::Op::find_all,
     [](fake::Runtime& r) { return error_of(r.find_all(fake::Runtime::kPlaybackSelector)); }},
    {"create_from_id", fake::Op::create_from_id, [](fake::Runtime& r) { return error_of(r.create_from_id("phone")); }},
    {"start", fake::Op::start,
     [](fake::Runtime& r) { return error_of(r.try_create_playback_connection("phone").value()->start()); }},
};

// A held call whose work gives it up returns with the superseded error
// although its gate never opens: returning at all shows that it gave up.
// Held with GiveUp::ignored, the same call waits for the gate and succeeds.
TEST(FakeRuntime, AHeldCallGivesUpWhenItsWorkNoLongerWantsTheAnswer) {
    for (const auto& held : held_calls) {
        SCOPED_TRACE(held.name);
        for (const auto give_up : {fake::GiveUp::honoured, fake::GiveUp::ignored}) {
            auto runtime = std::make_shared<fake::Runtime>();
            runtime->add_device({"phone", "Pixel Phone"});
            auto gate = runtime->hold(held.op, give_up);
            std::atomic<bool> superseded{false};
            auto answered = std::async(std::launch::async, [&] {
                GiveUpScope scope([&] { return superseded.load(); });
                return held.call(*runtime);
            });
            ASSERT_TRUE(gate->wait_until_reached());
            superseded = true;
            if (give_up == fake::GiveUp::ignored) gate->open();
            const std::optional<RuntimeError> error = answered.get();
            if (give_up == fake::GiveUp::honoured) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->description, superseded_description);
            } else {
                EXPECT_FALSE(error) << error->text();
            }
        }
    }
}

}  // namespace
}  // namespace velto
