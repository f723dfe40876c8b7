#pragma once
// System-wide key combinations on X11: passive grabs of a key with its modifiers on the root
// window, taken with every combination of the lock modifiers (CapsLock, NumLock) so the
// combination answers whatever those locks are, with detectable auto-repeat on, so a key held
// down delivers repeated presses and a single release. Event-loop thread only, after GTK opened
// an X11 display.
#include "common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tsl::platform::desktop {

struct KeyCombination {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    /// The Super (Windows) key: X11's Mod4.
    bool super = false;
    /// The X keysym of the key.
    std::uint32_t keysym = 0;
    bool operator==(const KeyCombination&) const = default;
};

/// Called with true for a press (also each repeat of a held key), false for the release.
using KeyHandler = std::function<void(bool pressed)>;

class X11KeyGrabs {
public:
    /// Watches GDK's default display. Fails when that display is not an X11 one.
    static Result<std::unique_ptr<X11KeyGrabs>> attach();
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    /// Grabs the combination. Fails with "the keyboard has no key for that keysym", "another
    /// client has grabbed that combination" (the server refused the grab; nothing stays
    /// grabbed) or "that combination is already grabbed by this program".
    Status grab(const KeyCombination& combination, KeyHandler handler);
    /// Releases the combination; fails when it was not grabbed.
    Status ungrab(const KeyCombination& combination);

    struct State;

private:
    explicit X11KeyGrabs(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tsl::platform::desktop
