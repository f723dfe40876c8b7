/*
 * Starts threads whose exceptions end in a report instead of std::terminate. start_thread wraps
 * the body in run_guarded, which turns an exception into text for the failure handler or, when
 * there is none, for the log; start_detached_thread builds on it and gives up the handle. A thread
 * that cannot be started is returned as an error to the caller.
 */
#include "common/thread_start.h"

#include "common/log.h"

#include <exception>
#include <fmt/format.h>

namespace tsl {
namespace {

/// The top of every thread started here: nothing leaves it.
void run_guarded(const ThreadName& name, const std::function<void()>& body,
                 const ThreadFailureHandler& on_failure) noexcept {
    try {
        body();
        return;
    } catch (...) {
        std::string reason;
        try {
            reason = current_exception_text();
            if (on_failure) {
                on_failure(reason);
            } else {
                log::error("{} {} stopped: {}", name.tag, name.name, reason);
            }
        } catch (...) {
            // The report itself failed (no memory left for its text, say): the thread still ends
            // quietly rather than ending the process.
        }
    }
}

}  // namespace

std::string current_exception_text() {
    // Rethrows the exception being handled to find out its type, so call this only from within a
    // catch block: with none active, a bare throw terminates the process.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

Result<std::thread> start_thread(ThreadName name, std::function<void()> body,
                                 ThreadFailureHandler on_failure) {
    try {
        // `name` is copied, not moved, because the catch below still needs it.
        return std::thread([name, body = std::move(body), on_failure = std::move(on_failure)] {
            run_guarded(name, body, on_failure);
        });
    } catch (...) {
        return fail(Error(fmt::format("could not start {}", name.name))
                        .caused_by(current_exception_text()));
    }
}

Status start_detached_thread(ThreadName name, std::function<void()> body,
                             ThreadFailureHandler on_failure) {
    auto started = start_thread(std::move(name), std::move(body), std::move(on_failure));
    if (!started) {
        return tl::unexpected(std::move(started).error());
    }
    started->detach();
    return {};
}

}  // namespace tsl
