#pragma once

// The one way the BlueZ runtime waits for something another thread does:
// until it is done, until the caller's deadline, or until the caller's work
// gives the wait up (core/give_up.h), whichever comes first.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/give_up.h"
#include "platform/runtime_error.h"

namespace velto::bluez {

using Clock = std::chrono::steady_clock;

// GIO's own text for a call that ran out of time.
RuntimeError timed_out();
// The error of a wait whose work no longer wants the answer.
RuntimeError superseded();

// Waits on `changed` until `done()`, the deadline, or the calling thread's
// work gives the wait up. The error says which of the last two ended it.
template <class Done>
std::optional<RuntimeError> wait_bounded(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                                         Clock::time_point deadline, Done done) {
    while (!done()) {
        if (should_give_up()) return superseded();
        const auto now = Clock::now();
        if (now >= deadline) return timed_out();
        changed.wait_for(lock, std::min<Clock::duration>(give_up_slice, deadline - now));
    }
    return std::nullopt;
}

}  // namespace velto::bluez
