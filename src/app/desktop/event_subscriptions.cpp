/*
 * Keeps a set of listener ids per event name. An event is in the map only while its set holds at
 * least one id, which lets has_listeners be a plain key lookup.
 */
#include "app/desktop/event_subscriptions.h"

namespace tsl::app::desktop {

std::uint64_t EventSubscriptions::listen(std::string_view event) {
    const std::uint64_t id = next_id_++;
    auto it = listeners_.find(event);
    if (it == listeners_.end()) {
        it = listeners_.emplace(std::string(event), std::set<std::uint64_t>()).first;
    }
    it->second.insert(id);
    return id;
}

bool EventSubscriptions::unlisten(std::string_view event, std::uint64_t id) {
    const auto it = listeners_.find(event);
    if (it == listeners_.end() || it->second.erase(id) == 0) {
        return false;
    }
    if (it->second.empty()) {
        listeners_.erase(it);
    }
    return true;
}

bool EventSubscriptions::has_listeners(std::string_view event) const {
    return listeners_.find(event) != listeners_.end();
}

void EventSubscriptions::reset() {
    // next_id_ keeps counting, so an id from the replaced page cannot match a listener of the new
    // one.
    listeners_.clear();
}

}  // namespace tsl::app::desktop
