#include "main/desktop_run.h"

#include "app/desktop_startup.h"
#include "app/headless_shell.h"
#include "app/setup_app.h"

namespace tsl::cli {

int run_desktop(const std::string& playbook) {
    // Until the window exists the event loop only waits for a request to end.
    app::HeadlessShell shell;
    return app::run_desktop_startup(playbook, shell, app::setup_app);
}

}  // namespace tsl::cli
