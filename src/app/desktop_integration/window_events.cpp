/*
 * Passes moves and resizes of the main window to the geometry tracking, and a resize on to the
 * minimise rule, while a close request saves the geometry before end_session_on_close decides
 * whether the window stays open.
 */
#include "app/desktop_integration/window_events.h"

#include "app/desktop_integration/window_system_ports.h"
#include "app/desktop_integration/session_close.h"
#include "app/desktop_integration/window_geometry_tracking.h"
#include "app/desktop_integration/window_presence.h"

namespace tsl::app {

bool on_window_event(const AppHandlePtr& app, std::string_view label, WindowEventType type) {
    switch (type) {
        case WindowEventType::Moved:
        case WindowEventType::Resized: {
            if (label != kMainWindowLabel) {
                return false;
            }
            const auto window = app->state<DesktopWindow>();
            if (!window) {
                return false;
            }
            track_window_geometry(*app, *window);
            if (type == WindowEventType::Resized) {
                minimize_to_tray(app);
            }
            return false;
        }
        case WindowEventType::CloseRequested:
            // This branch does not look at the label. Saving comes first, so the geometry is
            // stored whether or not the close is held back.
            save_window_geometry(*app);
            return end_session_on_close(app);
    }
    return false;
}

}  // namespace tsl::app
