#include "core/application.h"

#include <algorithm>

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

}  // namespace velto
