#pragma once

#include <chrono>
#include <functional>

namespace velto {

// Lets a thread that waits on the system give the wait up once nobody wants
// its answer any more (a listen that a newer request superseded). The work
// on the thread sets the check for as long as the scope lives; a device
// runtime's blocking calls ask should_give_up() while they wait and return
// early with an error (the contract in platform/device_runtime.h). What the
// system answers later is then the runtime's to handle.
class GiveUpScope {
public:
    explicit GiveUpScope(std::function<bool()> check);
    ~GiveUpScope();
    GiveUpScope(const GiveUpScope&) = delete;
    GiveUpScope& operator=(const GiveUpScope&) = delete;

private:
    std::function<bool()> check_;
    const std::function<bool()>* previous_;
};

// True when the calling thread's current work no longer wants an answer.
bool should_give_up();

// How often a wait asks should_give_up(): the check is a plain function, so
// a wait cannot be woken by it and looks again after each slice.
inline constexpr std::chrono::milliseconds give_up_slice{10};

}  // namespace velto
