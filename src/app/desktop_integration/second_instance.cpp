#include "app/desktop_integration/second_instance.h"

#include "app/desktop_integration/window_system_ports.h"
#include "common/log.h"

namespace tsl::app {

void on_second_instance(AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory) {
    (void)arguments;
    (void)working_directory;
    log::info("[app] a second Tessaline was launched - focusing the running one instead");
    const auto window = app.state<DesktopWindow>();
    if (!window || !app.has_window(kMainWindowLabel)) {
        return;
    }
    // Each step is tried whatever the one before gave, and none of them is reported.
    (void)window->unminimise();
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace tsl::app
