/*
 * Checks that a registry keyed by type hands back the same object it was given, and null for a
 * type never registered.
 */
#include <gtest/gtest.h>

#include "core/state_registry.h"
#include "session/app_state.h"

namespace velto {
namespace {

TEST(StateRegistry, KeepsOneObjectPerType) {
    StateRegistry registry;
    auto state = std::make_shared<AppState>();
    registry.manage(state);
    EXPECT_EQ(registry.get<AppState>(), state);
    EXPECT_EQ(registry.get<int>(), nullptr);
}

TEST(StateRegistryDeathTest, SecondObjectOfATypeIsFatalAndNamesTheType) {
    StateRegistry registry;
    registry.manage(std::make_shared<AppState>());
    // The first registration stands outside this statement, so the exit has to come from the
    // second.
    EXPECT_EXIT(registry.manage(std::make_shared<AppState>()), ::testing::ExitedWithCode(101),
                "velto::AppState");
}

}  // namespace
}  // namespace velto
