#pragma once
// The managed state objects of the application, one per type, looked up by type. Thread-safe:
// states may be added (start-up, set-up step) while other threads look states up. A state lives
// as long as the registry or any holder of its shared handle.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tsl::app {

class ManagedStates {
public:
    /// Adds `state` under its type. Each type is managed once: a second add keeps the first
    /// object and returns false.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    /// The state of type T, or null when it is not managed (yet).
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        const auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    // Shared: commands and threads keep a state beyond the lookup (tasks move it into their step).
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tsl::app
