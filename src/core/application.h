#pragma once

#include <memory>

#include "core/commands.h"
#include "core/state_registry.h"
#include "core/task_pool.h"
#include "platform/device_runtime.h"

namespace velto {

// The platform-free part of a running velto: the state registry holding
// AppState, the worker pool and the command router. A shell owns one and
// feeds it the page's calls.
class Application {
public:
    explicit Application(std::shared_ptr<DeviceRuntime> runtime,
                         ThreadLauncher launch = launch_detached_thread);

    StateRegistry& states() { return states_; }
    CommandRouter& router() { return router_; }

    // The shell's entry for one call from the page (see dispatch_call).
    void handle_call(std::string_view name, std::string_view args_json, ReplyChannel reply) {
        dispatch_call(router_, name, args_json, std::move(reply));
    }

private:
    StateRegistry states_;
    TaskPool pool_;  // before router_, which keeps a reference to it
    CommandRouter router_;
};

}  // namespace velto
