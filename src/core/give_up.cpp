#include "core/give_up.h"

#include <utility>

namespace velto {
namespace {

thread_local std::function<bool()> current_check;

}  // namespace

GiveUpScope::GiveUpScope(std::function<bool()> check) : previous_(std::exchange(current_check, std::move(check))) {}

GiveUpScope::~GiveUpScope() { current_check = std::move(previous_); }

bool should_give_up() { return current_check && current_check(); }

}  // namespace velto
