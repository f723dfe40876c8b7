#include "main/desktop_run.h"

#include "app/desktop_startup.h"
#include "app/setup_app.h"
#include "platform/desktop/gtk_desktop_shell.h"

namespace tsl::cli {

int run_desktop(const std::string& playbook) {
    platform::desktop::GtkDesktopShell shell;
    return app::run_desktop_startup(playbook, shell, app::setup_app);
}

}  // namespace tsl::cli
