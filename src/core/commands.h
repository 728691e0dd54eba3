#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/command_reply.h"
#include "core/state_registry.h"
#include "core/task_pool.h"
#include "platform/device_runtime.h"
#include "session/listening.h"

namespace velto {

// Routes calls from the page to the five commands. `greet` answers inside
// the call; the other four run on the task pool and reply later, from a
// worker thread. The router never blocks its caller.
class CommandRouter {
public:
    // `launch` starts each listen worker on a thread of its own.
    CommandRouter(StateRegistry& states, std::shared_ptr<DeviceRuntime> runtime, TaskPool& pool,
                  ThreadLauncher launch = launch_detached_thread);

    // Handles one call. `args_json` is the call's argument object as JSON
    // text. Returns false, without replying, when `name` is not a command.
    bool route_command(std::string_view name, std::string_view args_json, ReplyChannel reply);

private:
    StateRegistry& states_;
    std::shared_ptr<DeviceRuntime> runtime_;
    TaskPool& pool_;
    ThreadLauncher launch_;
};

// "Command <name> not found": the bridge's answer to a name outside the table.
std::string not_found_text(std::string_view name);

// The bridge's half of a call: route it, and answer the not-found text when
// the router did not handle it. Exactly one reply per call.
void dispatch_call(CommandRouter& router, std::string_view name, std::string_view args_json,
                   ReplyChannel reply);

// "Hello, <name>! You've been greeted from C++!"
std::string greet(std::string_view name);

}  // namespace velto
