#include "main/desktop_run.h"

#include "app/desktop/desktop_window_shell.h"
#include "app/session/device_session_runtime.h"
#include "app/startup/desktop_startup.h"
#include "app/startup/setup_app.h"
#include "common/log.h"
#include "platform/audio/system_audio_host.h"
#include "platform/desktop/desktop_layer_loader.h"
#include "platform/library/plugin_library.h"
#include "platform/memory/freed_memory.h"

namespace tsl::cli {
namespace {

constexpr int kDesktopAllocatorArenas = 4;

Result<platform::desktop::DesktopLayerPtr> load_desktop_layer() {
    auto file = platform::plugin_file_beside_executable("desktop layer",
                                                        platform::desktop::kDesktopLayerFile);
    if (!file) {
        return fail(std::move(file.error()));
    }
    return platform::desktop::load_desktop_layer(*file);
}

}  // namespace

int run_desktop(const std::string& playbook) {
    // Before any thread starts: the threads of each session and the task pools share a few
    // arenas instead of keeping one each, with what every session freed in it.
    platform::bound_allocator_arenas(kDesktopAllocatorArenas);
    // The window system's libraries come with the desktop layer, loaded only here.
    auto layer = load_desktop_layer();
    if (!layer) {
        // The playbook line comes first whatever happens next, as the start-up prints it.
        log::info("[app] playbook: {}", playbook);
        log::error("{}", render_report(layer.error()));
        return 1;
    }
    app::desktop::DesktopWindowShell shell(std::move(*layer));
    // The session runtime (engines and capture devices) is in place before the event loop can
    // deliver the first command.
    return app::run_desktop_startup(playbook, shell, [](const app::AppHandlePtr& app) {
        // The sound server's libraries come with the audio backend, loaded here for the session;
        // without it the run goes on, and every use of audio answers this reason.
        if (auto audio = platform::audio::load_system_audio_host(); !audio) {
            log::error("{}", render_report(audio.error()));
        }
        app::manage_device_session_runtime(app->states());
        app::setup_app(app);
    });
}

}  // namespace tsl::cli
