#include "app/application.h"

#include <algorithm>
#include <future>
#include <thread>

#include "session/app_state.h"
#include "session/listening.h"

namespace velto {
namespace {

// A listing blocks its worker while the system answers, so keep a few
// threads beyond the cores for the status polls that arrive meanwhile.
std::size_t pool_size() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) + 2;
}

}  // namespace

Application::Application(std::shared_ptr<DeviceRuntime> runtime, ThreadLauncher launch)
    : state_(std::make_shared<AppState>()),
      runtime_(runtime),
      launch_(launch),
      pool_(pool_size()),
      router_(*state_, std::move(runtime), pool_, std::move(launch)) {
    states_.manage(state_);
}

void Application::invoke(std::string_view name, std::string_view args_json, ReplyChannel reply) {
    // The router takes `reply` only when it handles the call.
    if (!router_.route_command(name, args_json, std::move(reply))) {
        reply(CommandReply::failure(not_found_text(name)));
    }
}

void Application::prepare() {
    pool_.post([runtime = runtime_] { runtime->prepare(); });
}

void Application::end_listening() {
    // Closing waits for the system's answer: not on the caller's thread.
    pool_.post([held = take_listening(*state_)]() mutable { held.reset(); });
}

bool Application::end_session(std::chrono::milliseconds bound) {
    session_ending_.store(true);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Numbered like a stop: every listen under way is superseded too, and
    // gives its waits up.
    ConnectionRef held = take_listening(*state_);
    runtime_->end_connects();
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    // Closing waits for the system's answer; a frozen one must not hold the
    // exit beyond the bound, so it happens on a thread of its own.
    auto launched = launch_([held = std::move(held), closed]() mutable {
        held.reset();
        closed->set_value();
    });
    if (launched && done.wait_until(deadline) != std::future_status::ready) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return runtime_->settle(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace velto
