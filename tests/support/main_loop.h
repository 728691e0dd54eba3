#pragma once

// Waiting in a test that runs GLib's default main context itself: what it
// waits for (a bus name, a window state) happens in handlers of that loop.

#include <chrono>
#include <functional>

#include <glib.h>

namespace velto::testing {

// Runs `context` (the default one when null) until `done` holds or `limit`
// has passed; returns whether `done` held.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000), GMainContext* context = nullptr);

// The same for a condition that no event of this loop announces (a name
// another process owns, a list it keeps): asks again every `interval`.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

}  // namespace velto::testing
