#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/command_reply.h"
#include "core/task_pool.h"
#include "core/thread_launch.h"
#include "platform/device_runtime.h"

namespace velto {

struct AppState;

// Routes the page's calls to the commands of the command table. A
// synchronous command answers inside the call; the others run on the task
// pool and answer later, from a worker thread. The router never blocks its
// caller.
class CommandRouter {
public:
    // `state` must outlive the tasks the router posts to `pool`.
    CommandRouter(const AppState& state, std::shared_ptr<DeviceRuntime> runtime, TaskPool& pool,
                  ThreadLauncher launch);

    // Handles one call; `args_json` is its argument object as JSON text.
    // For a command of the table it takes `reply` and returns true; for any
    // other name it returns false and leaves `reply` to the caller.
    bool route_command(std::string_view name, std::string_view args_json, ReplyChannel&& reply);

private:
    const AppState& state_;
    std::shared_ptr<DeviceRuntime> runtime_;
    TaskPool& pool_;
    ThreadLauncher launch_;
};

// "Command <name> not found": the answer to a name outside the table.
std::string not_found_text(std::string_view name);

}  // namespace velto
