#pragma once
// The set-up step of the desktop run: loads the managed states' content from the configuration
// folder, creates the tray (on the event loop) and starts the suggestion broker. Once, on the
// set-up thread, while the event loop runs. Never fails: each part reports its own problems.
#include "app/app_handle.h"

namespace tsl::app {

void setup_app(const AppHandlePtr& app);

}  // namespace tsl::app
