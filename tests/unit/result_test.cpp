/*
 * Covers a result type that holds either a value or an error, converts to bool as a success check,
 * and can be built from either directly.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/result.h"

namespace velto {
namespace {

struct Oops {
    std::string why;
};

TEST(Result, HoldsTheValueOrTheError) {
    Result<int, Oops> value = 3;
    ASSERT_TRUE(value);
    EXPECT_EQ(value.value(), 3);
    EXPECT_EQ(value.value_or(9), 3);

    Result<int, Oops> error = Oops{"bad"};
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().why, "bad");
    EXPECT_EQ(error.value_or(9), 9);
}

TEST(Result, MovesOutAnOwnedValueOrError) {
    Result<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(5);
    // The unique_ptr cannot be copied, so this compiles only if value() on an rvalue gives the
    // pointer up by move.
    std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 5);

    Result<std::unique_ptr<int>, std::string> failed = std::string("no memory");
    const std::string why = std::move(failed).error();
    EXPECT_EQ(why, "no memory");
}

TEST(Result, VoidIsSuccessUnlessAnErrorIsGiven) {
    // Default construction means success here, as there is no value to pass in.
    Result<void, std::string> done;
    EXPECT_TRUE(done);
    Result<void, std::string> refused = std::string("no thread");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no thread");
}

}  // namespace
}  // namespace velto
