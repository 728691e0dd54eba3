#pragma once

// The test's side of the stand-in classes: registration in the Wine
// prefix, scripting and counters (see standin/standin_control.h).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standin/standin_control.h"

namespace velto::testing {

// Registers the stand-in DLL as the three classes' activatable DLL in this
// prefix (HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId).
// Empty on success, else what went wrong.
std::string register_standin_classes();

inline void add_device(const std::u16string& id, const std::u16string& name, int flags = 0) {
    standin_add_device(reinterpret_cast<const wchar_t*>(id.data()), static_cast<UINT32>(id.size()),
                       reinterpret_cast<const wchar_t*>(name.data()), static_cast<UINT32>(name.size()), flags);
}

// The number of live stand-in objects once it has come down to `expected`,
// or after a deadline. An operation finished on a thread of its own lets
// that thread's reference go just after the waiter has woken.
inline LONG live_objects_settled(LONG expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    LONG live = standin_counter(standin_live_objects);
    while (live != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        live = standin_counter(standin_live_objects);
    }
    return live;
}

// Starts each test with an empty script and ends it with the checks every
// test of the stand-ins makes.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override { standin_reset(); }
    void TearDown() override {
        EXPECT_EQ(standin_counter(standin_other_calls), 0) << "a member velto never calls was called";
        EXPECT_EQ(standin_counter(standin_calls_without_apartment), 0) << "a call from a thread in no apartment";
        // Also keeps the next test's counts clean.
        EXPECT_EQ(live_objects_settled(0), 0) << "objects left at the end";
    }
};

// Ids TryCreateFromId was given so far.
inline std::vector<std::u16string> try_create_ids() {
    std::vector<std::u16string> out;
    for (UINT32 i = 0;; ++i) {
        const int length = standin_try_create_id(i, nullptr, 0);
        if (length < 0) return out;
        std::u16string id(static_cast<std::size_t>(length), u'\0');
        standin_try_create_id(i, reinterpret_cast<wchar_t*>(id.data()), static_cast<UINT32>(length));
        out.push_back(std::move(id));
    }
}

}  // namespace velto::testing
