#pragma once
// Starting a thread whose body may throw. An exception that leaves a thread's body ends the whole
// process, so the body runs inside one catch-all at the top of the thread, and what it threw is
// reported: to the caller's handler, or to the log. Thread-safe; the handler runs on the new
// thread.
#include "common/error.h"

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tsl {

/// Told why a thread's body ended by an exception (its `what()`, or a fixed text for a value that
/// is not a std::exception). It must not throw; whatever it throws is dropped.
using ThreadFailureHandler = std::function<void(std::string_view reason)>;

/// Within a `catch`: the text of the exception being handled, "an exception of an unknown type"
/// for one that is not a std::exception.
std::string current_exception_text();

/// What a thread is called in its reports: the log's area tag ("[tray]") and a name that reads
/// in a sentence ("the tray refresh ticker").
struct ThreadName {
    std::string tag;
    std::string name;
};

/// Runs `body` on a new joinable thread. An exception out of `body` is caught at the top of the
/// thread and handed to `on_failure`; without one it is logged to standard error as
/// "{tag} {name} stopped: {reason}". Fails with "could not start {name}", caused by the system's
/// reason, when the thread cannot be created.
Result<std::thread> start_thread(ThreadName name, std::function<void()> body,
                                 ThreadFailureHandler on_failure = {});

/// `start_thread`, detached at once: nobody joins it.
Status start_detached_thread(ThreadName name, std::function<void()> body,
                             ThreadFailureHandler on_failure = {});

}  // namespace tsl
