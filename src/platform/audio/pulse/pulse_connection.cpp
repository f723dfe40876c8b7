/*
 * Drives a libpulse main loop by hand on the calling thread, so that asynchronous requests look
 * like blocking calls. open() iterates until the context is ready, and wait() iterates until one
 * operation ends; both go through iterate(), which bounds each poll by the time left. Request
 * callbacks run during that dispatch, before wait() returns.
 */
#include "platform/audio/pulse/pulse_connection.h"

#include <pulse/error.h>

#include <fmt/format.h>

namespace tsl::platform::audio::pulse {

std::string pulse_error_text(pa_context* context, const std::string& what) {
    const int code = context != nullptr ? pa_context_errno(context) : PA_ERR_UNKNOWN;
    return fmt::format("{}: {}", what, pa_strerror(code));
}

Result<PulseConnection> PulseConnection::open() {
    MainloopPtr mainloop(pa_mainloop_new());
    if (!mainloop) {
        return fail("could not create the PulseAudio main loop");
    }
    ContextPtr context(pa_context_new(pa_mainloop_get_api(mainloop.get()), "Tessaline"));
    if (!context) {
        return fail("could not create the PulseAudio context");
    }
    PulseConnection connection(std::move(mainloop), std::move(context));
    pa_context* c = connection.context();
    const char* what = "could not connect to the PulseAudio server";
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail(pulse_error_text(c, what));
    }
    // The connection gets one deadline of 5000 ms in total, however many iterations it takes; each
    // wait() later starts a deadline of its own.
    const auto deadline = std::chrono::steady_clock::now() + kQueryTimeout;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            return connection;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return fail(pulse_error_text(c, what));
        }
        if (!connection.iterate(deadline)) {
            return fail(fmt::format("{}: no answer within {} ms", what, kQueryTimeout.count()));
        }
    }
}

Status PulseConnection::wait(pa_operation* operation, const std::string& what) {
    OperationPtr owned(operation);
    if (!owned) {
        return fail(pulse_error_text(context(), what));
    }
    const auto deadline = std::chrono::steady_clock::now() + kQueryTimeout;
    while (pa_operation_get_state(owned.get()) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context()))) {
            return fail(pulse_error_text(context(), what));
        }
        if (!iterate(deadline)) {
            // The operation's callback may write to a local of the caller, as in take_snapshot().
            // Cancelling makes sure it is not called after this return, when that local is gone.
            pa_operation_cancel(owned.get());
            return fail(fmt::format("{}: the PulseAudio server did not answer within {} ms", what,
                                    kQueryTimeout.count()));
        }
    }
    // An operation that is neither running nor done was cancelled, so its results may be
    // incomplete.
    if (pa_operation_get_state(owned.get()) != PA_OPERATION_DONE) {
        return fail(pulse_error_text(context(), what));
    }
    return {};
}

bool PulseConnection::iterate(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    pa_mainloop* m = mainloop_.get();
    // The three steps replace pa_mainloop_iterate(), which can block but takes no time limit. The
    // limit is in microseconds: with 1.5 s left it is 1500000, and the full 5000 ms fit easily in
    // an int.
    if (pa_mainloop_prepare(m, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(m) < 0 ||
        pa_mainloop_dispatch(m) < 0) {
        return false;
    }
    return true;
}

}  // namespace tsl::platform::audio::pulse
