#pragma once
// The application context: everything the desktop host needs that is fixed at build time (the
// configuration, the package information, the permission authority, the default window icon and
// the embedded page). Built once per process before the application exists, read-only after it
// has been handed to the host. Command-line modes never build it.
#include "app/web/app_config.h"
#include "app/web/command_permissions.h"
#include "app/web/embedded_page.h"
#include "app/web/window_icon.h"
#include "common/error.h"

#include <memory>
#include <optional>
#include <string>
#include <stdexcept>

namespace tsl::app::web {

struct AppContext {
    AppConfig config;
    PackageInfo package;
    PermissionAuthority permissions;
    WindowIcon default_window_icon{};
    std::unique_ptr<EmbeddedPage> page;  // moved in unchanged
};

/// Raised when the compiled-in data does not build (the version text or a window pattern): a
/// broken build, never a user-visible condition.
class GeneratedContextFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Builds the context from the embedded-page descriptor, with the external broker's source added
/// to the page policy's connect-src when given (see external_broker_source). No other input, no
/// side effect; throws GeneratedContextFailure on a broken build.
AppContext build_generated_context(EmbeddedPage page,
                                   const std::optional<std::string>& broker_source = std::nullopt);

/// The body of the configuration thread: build_generated_context on the moved-in descriptor.
AppContext generated_context_thread_body(EmbeddedPage page,
                                         const std::optional<std::string>& broker_source);

}  // namespace tsl::app::web
