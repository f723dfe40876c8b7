#include "main/desktop_run.h"

#include "app/startup/desktop_startup.h"
#include "app/session/device_session_runtime.h"
#include "app/startup/setup_app.h"
#include "app/desktop/gtk_desktop_shell.h"

namespace tsl::cli {

int run_desktop(const std::string& playbook) {
    app::desktop::GtkDesktopShell shell;
    // The session runtime (engines and capture devices) is in place before the event loop can
    // deliver the first command.
    return app::run_desktop_startup(playbook, shell, [](const app::AppHandlePtr& app) {
        app::manage_device_session_runtime(app->states());
        app::setup_app(app);
    });
}

}  // namespace tsl::cli
