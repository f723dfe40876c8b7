#include "app/setup_app.h"

namespace tsl::app {

// TODO(settings): load the knowledge sources, the settings and the window geometry, create the
// tray and start the broker. Until then the states keep their start-up content.
void setup_app(const AppHandlePtr& /*app*/) {}

}  // namespace tsl::app
