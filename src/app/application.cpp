#include "app/application.h"

#include <algorithm>
#include <thread>

#include "session/app_state.h"

namespace velto {
namespace {

// A listing blocks its worker while the system answers, so keep a few
// threads beyond the cores for the status polls that arrive meanwhile.
std::size_t pool_size() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) + 2;
}

}  // namespace

Application::Application(std::shared_ptr<DeviceRuntime> runtime, ThreadLauncher launch)
    : pool_(pool_size()), router_(states_, std::move(runtime), pool_, std::move(launch)) {
    states_.manage(std::make_shared<AppState>());
}

void Application::invoke(std::string_view name, std::string_view args_json, ReplyChannel reply) {
    // The router takes `reply` only when it handles the call.
    if (!router_.route_command(name, args_json, std::move(reply))) {
        reply(CommandReply::failure(not_found_text(name)));
    }
}

}  // namespace velto
