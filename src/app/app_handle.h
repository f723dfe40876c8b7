#pragma once
// The application handle: what commands, threads and callbacks hold to reach the page, the main
// window, the event-loop thread and the managed states. Every member function is safe to call from
// any thread; events reach the page in the order they were emitted. Hold it as AppHandlePtr and
// copy that into threads.
//
// Implementations: HeadlessHost (app/headless/headless_host.h) for tests and the command-line
// modes, and DesktopHost (app/desktop/desktop_host.h), the host of the window over the desktop
// layer (platform/desktop/).
#include "app/managed_states.h"
#include "common/error.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tsl::app {

/// The label of the application's one window.
inline constexpr std::string_view kMainWindowLabel = "main";

class AppHandle {
public:
    virtual ~AppHandle() = default;

    /// Broadcasts the event `name` with `payload_json` (compact JSON text, already serialised) to
    /// every listener of the page. Fails when the name is not a valid event name
    /// (is_valid_event_name) or the event cannot be sent; the caller logs the failure with its own
    /// line and carries on.
    virtual Status emit(std::string_view name, std::string payload_json) = 0;

    /// Whether a window with this label exists.
    virtual bool has_window(std::string_view label) const = 0;
    /// Sets the title of the window `label`; fails when there is no such window or the title
    /// cannot be set.
    virtual Status set_window_title(std::string_view label, std::string_view title) = 0;

    /// Runs `closure` later on the event-loop thread, in posting order. Fails when the loop no
    /// longer accepts closures.
    virtual Status post(std::function<void()> closure) = 0;

    /// The managed states of this application.
    virtual ManagedStates& states() = 0;

    /// The state of type T, or null when it is not managed.
    template <class T>
    std::shared_ptr<T> state() {
        return states().find<T>();
    }
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

/// Event names are non-empty and made of ASCII letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

/// The error of an emission whose name is not a valid event name.
Error invalid_event_name(std::string_view name);

}  // namespace tsl::app
