#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "app/command_router.h"
#include "core/command_reply.h"
#include "core/state_registry.h"
#include "core/task_pool.h"
#include "core/thread_launch.h"
#include "platform/device_runtime.h"

namespace velto {

struct AppState;

// The platform-free part of a running velto: the state registry holding
// AppState, the worker pool and the command router, over the device runtime
// the platform's entry chose. A shell owns one and hands it the page's calls.
class Application {
public:
    explicit Application(std::shared_ptr<DeviceRuntime> runtime,
                         ThreadLauncher launch = launch_detached_thread);

    // One call of the page's invoke(name, args): routed to its command, or
    // answered with the not-found text. `reply` is called exactly once.
    void invoke(std::string_view name, std::string_view args_json, ReplyChannel reply);

    // The long-lived state objects (AppState among them).
    const StateRegistry& states() const { return states_; }

    // The most worker threads the commands run on; they start as calls need them.
    std::size_t command_threads() const { return pool_.size(); }

    // Has the device runtime make ready, on a worker, what the page's first
    // calls will need. The shell's startup asks once the window is loading:
    // no worker thread exists before (see TaskPool).
    void prepare();

    // Ends the listening as a stop from the page would: numbered now, the
    // connection closed on a worker, so the caller never waits for the
    // system (the page was replaced: it shows no listening now, so nothing
    // may play). Main thread.
    void end_listening();

    // The orderly exit's part: ends the listening and every listen under way
    // and waits until the device runtime has disconnected what velto held,
    // at most `bound`. False when the bound passed first.
    bool end_session(std::chrono::milliseconds bound);
    // True once end_session() has begun, on any thread.
    bool session_ending() const { return session_ending_.load(); }

private:
    StateRegistry states_;
    // Registered in states_; before pool_, whose last tasks still use it.
    const std::shared_ptr<AppState> state_;
    std::shared_ptr<DeviceRuntime> runtime_;
    ThreadLauncher launch_;
    TaskPool pool_;  // before router_, which keeps a reference to it
    CommandRouter router_;
    std::atomic<bool> session_ending_{false};
};

}  // namespace velto
