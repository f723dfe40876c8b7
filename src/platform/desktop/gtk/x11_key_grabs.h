#pragma once
// Desktop-wide key combinations on X11: passive grabs of a key with its modifiers on the root
// window, taken with every combination of the lock modifiers (CapsLock, NumLock) so that the
// combination answers whatever those locks are, with detectable auto-repeat on, so that a key
// held down delivers repeated presses and a single release. Event-loop thread only, after GTK
// opened an X11 display.
#include "platform/desktop/desktop_layer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tsl::platform::desktop::gtk {

class X11KeyGrabs {
public:
    /// Watches GDK's default display; null when that display is not an X11 one.
    static std::unique_ptr<X11KeyGrabs> attach();
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    /// The reason when the combination cannot be grabbed: "the keyboard has no key for that
    /// keysym", "another client has grabbed that combination" (nothing stays grabbed) or "that
    /// combination is already grabbed by this program".
    std::optional<std::string> grab(const KeyCombination& combination,
                                    std::function<void(bool pressed)> handler);
    /// The reason when it was not grabbed or cannot be released.
    std::optional<std::string> ungrab(const KeyCombination& combination);

    struct State;

private:
    explicit X11KeyGrabs(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tsl::platform::desktop::gtk
