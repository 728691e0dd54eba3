#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace velto {

// Starts `work` on a thread of its own and does not wait for it. Fails with
// the system's text when no thread can be started. Tests pass launchers
// that keep the threads they start, so they can wait for them.
using ThreadLauncher = std::function<Result<void, std::string>(std::function<void()> work)>;

// The launcher the app uses: a new detached thread per call.
Result<void, std::string> launch_detached_thread(std::function<void()> work);

}  // namespace velto
