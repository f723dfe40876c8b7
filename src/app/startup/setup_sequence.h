#pragma once
// The steps of the set-up step in their order: the removal of temporary files that stopped
// writes of the configuration folder's files left behind, knowledge sources, settings (with the
// provider state, its credential store and the queued credential deletions), window geometry, tray,
// then the broker's executable path and its start, whose thread waits for the credential key's
// fetch before it reads the active provider's launch record (a broker started without the stored
// credential is started again once the key is here: broker_credential_follow.h). Once, on the
// set-up thread; the tray step, which needs the window system, runs on the event loop. None of it
// waits for the key.
// Never fails: each step reports its own problems.
#include "app/app_handle.h"
#include "app/startup/setup_services.h"
#include "common/error.h"
#include "platform/data_protection/secret_service.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace tsl::app {

/// The broker executable, relative to the application's resource folder.
inline constexpr std::string_view kBrokerRelativePath = "broker/Tessaline.Backend.exe";

/// What the platform said about the application's folders (each may be unknown).
struct SetupFolders {
    Result<std::filesystem::path> config_folder;
    Result<std::filesystem::path> resource_folder;
    /// The user's data-protection key file, in the per-user data folder.
    Result<std::filesystem::path> key_file;
    /// The desktop's Secret Service that keeps the key where it is on the session bus; none:
    /// the key file serves.
    std::shared_ptr<platform::data_protection::SecretService> secret_service = nullptr;
};

/// How a step that needs the event-loop thread is run: `step` on that thread, returning when it
/// has run (or can no longer run).
using EventLoopStep = std::function<void(const std::function<void()>& step)>;

/// Runs `step` on `app`'s event loop and waits until it has run, or until the loop dropped it.
void run_on_event_loop(AppHandle& app, const std::function<void()>& step);

/// Runs the steps; `on_event_loop` runs the tray step (by default on the calling thread).
void run_setup_steps(const AppHandlePtr& app, const SetupFolders& folders, SetupServices& services,
                     const EventLoopStep& on_event_loop = {});

}  // namespace tsl::app
