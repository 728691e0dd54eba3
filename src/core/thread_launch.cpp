/*
 * Starts work on a detached thread, turning the exception from a failed start into an error text.
 */
#include "core/thread_launch.h"

#include <system_error>
#include <thread>

namespace velto {

Result<void, std::string> launch_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::string(error.what());
    }
}

}  // namespace velto
