#include <gtest/gtest.h>

#include "sim_env.h"

int main(int argc, char** argv) {
    // Before any thread exists: GIO reads the address on every connect.
    velto::testing::prepare_test_bus_address();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
