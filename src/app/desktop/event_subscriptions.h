#pragma once
// Which events the current page listens to: every listen gets an id, every unlisten returns it.
// A new page load starts empty (native events are neither queued nor replayed). Not
// thread-safe: used on the event-loop thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tsl::app::desktop {

class EventSubscriptions {
public:
    /// Registers one listener of `event`; returns its id (from 1, never reused within a load).
    std::uint64_t listen(std::string_view event);
    /// Removes the listener; false when `id` is not a listener of `event`.
    bool unlisten(std::string_view event, std::uint64_t id);
    bool has_listeners(std::string_view event) const;
    /// Forgets every listener (the page was replaced).
    void reset();

private:
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace tsl::app::desktop
