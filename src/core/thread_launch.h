#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace velto {

// Starts `work` on a thread of its own, or fails with the system's text.
// Listen workers and the exit's release get their own threads rather than
// the task pool's: they can block on the system for up to a minute, and the
// pool must stay free for the page's calls. A function rather than a plain
// std::thread, so that tests can keep the threads and join them.
using ThreadLauncher = std::function<Result<void, std::string>(std::function<void()> work)>;

// Detached: a worker stuck in a frozen system must not hold up the exit.
Result<void, std::string> launch_detached_thread(std::function<void()> work);

}  // namespace velto
