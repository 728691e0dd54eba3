/*
 * Keeps one shared object per type in a map keyed by the type's identity. The objects are stored
 * with their type erased, and the templates in the header cast them back; the mutex guards the
 * map, not the objects.
 */
#include "core/state_registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace velto {
namespace {

std::string readable_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    // The returned buffer is malloc'd and must be freed here; on failure the raw type name is
    // used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return type.name();
}

}  // namespace

void StateRegistry::add(const std::type_info& type, std::shared_ptr<void> state) {
    std::lock_guard lock(mutex_);
    if (!states_.emplace(type, std::move(state)).second) {
        std::fprintf(stderr, "state for type %s is already managed\n", readable_name(type).c_str());
        // _Exit runs no destructors or exit handlers and need not flush streams.
        std::fflush(stderr);
        std::_Exit(101);
    }
}

std::shared_ptr<void> StateRegistry::find(const std::type_info& type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

}  // namespace velto
