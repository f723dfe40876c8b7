#pragma once
// The desktop start-up sequence: playbook line, services, managed states, handlers, the context
// built on its own thread, the build and the event loop. Main thread only.
#include "app/startup/desktop_shell.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tsl::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr int kContextThreadFailedExitCode = 101;

/// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. Returns false when
/// the body threw (the failure is printed on standard error); a thread that cannot be created
/// ends the process with "unable to create thread with 8MiB stack" and exit code 101.
bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body);

/// Runs the start-up with `playbook` (already decided) and returns the process exit code: the
/// event loop's, 1 after printing a build error, 101 when the context thread failed.
int run_desktop_startup(const std::string& playbook, DesktopShell& shell, SetupStep setup);

}  // namespace tsl::app
