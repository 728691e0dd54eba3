#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/command_reply.h"
#include "core/thread_launch.h"
#include "session/request_number.h"

namespace velto {

struct AppState;
class DeviceRuntime;

// What a command works with. The router fills it in on the main thread; an
// asynchronous command takes it along into its task.
struct CommandCall {
    std::string args_json;  // the call's argument object
    // The session; its owner keeps it beyond the last task (Application
    // declares it before its task pool).
    const AppState& state;
    std::shared_ptr<DeviceRuntime> runtime;
    ThreadLauncher launch;  // starts the listen workers
    // A session command's place in the session's order: taken by the router
    // on the main thread as the call arrives, before anything else happens
    // to the call (0 for the other commands).
    RequestNumber request = 0;
};

enum class Runs {
    synchronously,  // inside the router's call, on the main thread
    on_task_pool,   // as a task on a worker thread; the reply follows later
};

struct Command {
    std::string_view name;  // compared byte for byte
    Runs runs;
    CommandReply (*run)(CommandCall call);
    // A listen or stop: numbered in the session's order as the call arrives.
    bool session_order = false;
};

// The commands the page may call, one row each.
std::span<const Command> command_table();

// "Hello, <name>! You've been greeted from C++!"
std::string greet(std::string_view name);

}  // namespace velto
