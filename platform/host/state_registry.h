// State objects by type: created once at start-up, alive until the process ends, reachable
// from every command and handler.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace platform::host {

class StateRegistry {
  public:
    // Registers the object of type T; a second object of the same type is ignored and
    // false answered, as the first one stays managed.
    template <class T> bool manage(std::shared_ptr<T> object) {
        return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    template <class T> T* try_get() const {
        auto found = objects_.find(std::type_index(typeid(T)));
        return found == objects_.end() ? nullptr : static_cast<T*>(found->second.get());
    }

    template <class T> std::shared_ptr<T> shared() const {
        auto found = objects_.find(std::type_index(typeid(T)));
        return found == objects_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

} // namespace platform::host
