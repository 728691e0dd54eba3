#include "core/give_up.h"

#include <utility>

namespace velto {
namespace {

// A plain pointer to the innermost scope's check, which lives in that scope:
// a thread_local with a destructor runs it as the thread ends, and with
// MinGW's thread-local storage that can come after the storage is gone.
thread_local const std::function<bool()>* current_check = nullptr;

}  // namespace

GiveUpScope::GiveUpScope(std::function<bool()> check)
    : check_(std::move(check)), previous_(std::exchange(current_check, &check_)) {}

GiveUpScope::~GiveUpScope() { current_check = previous_; }

bool should_give_up() { return current_check != nullptr && *current_check && (*current_check)(); }

}  // namespace velto
