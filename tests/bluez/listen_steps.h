#pragma once

// The steps the listening tests take again and again against the mock: a
// listen, BlueZ asked to connect the profile, every listen worker ended.

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim_env.h"
#include "support/app_driver.h"

namespace velto::testing {

// Waits until the mock has seen `connects` ConnectProfile calls on `device`
// and then until every listen worker started so far has ended.
inline ::testing::AssertionResult wait_connected(AppDriver& app, SimBluetooth& sim, const std::string& device,
                                                 std::size_t connects = 1) {
    if (!sim.wait_for_calls(device, "ConnectProfile", connects)) {
        return ::testing::AssertionFailure() << "BlueZ saw fewer than " << connects << " ConnectProfile on " << device;
    }
    if (!app.workers_done()) return ::testing::AssertionFailure() << "listen workers still running";
    return ::testing::AssertionSuccess();
}

// Listens to `id` (its reply unchecked) and waits as wait_connected does.
inline ::testing::AssertionResult listen_until_connected(AppDriver& app, SimBluetooth& sim, const std::string& id,
                                                         std::size_t connects = 1) {
    app.listen(id);
    return wait_connected(app, sim, id, connects);
}

// Waits until the status answers `wanted` (JSON text), at most a few seconds.
inline ::testing::AssertionResult wait_status(AppDriver& app, const std::string& wanted) {
    std::string status = app.status();
    for (int i = 0; i < 500 && status != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = app.status();
    }
    if (status == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << status << ", not " << wanted;
}

}  // namespace velto::testing
