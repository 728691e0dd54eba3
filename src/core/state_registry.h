#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace velto {

// Long-lived state objects, at most one per type, kept for the life of the
// process. Registering a second object of a type is a programming error and
// ends the process (exit status 101) with a message naming the type.
class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> state) {
        add(typeid(T), std::static_pointer_cast<void>(std::move(state)));
    }

    // The registered object of type T, or null when there is none.
    template <class T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(find(typeid(T)));
    }

private:
    void add(const std::type_info& type, std::shared_ptr<void> state);
    std::shared_ptr<void> find(const std::type_info& type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velto
