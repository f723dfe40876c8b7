#pragma once
// A short-lived, synchronous connection to the PulseAudio server for queries: connect, run
// introspection requests to completion, disconnect. Never starts a server of its own. Not
// thread-safe: one connection per query, on the calling thread.
#include "common/error.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tsl::platform::audio::pulse {

struct MainloopFree {
    void operator()(pa_mainloop* m) const noexcept { pa_mainloop_free(m); }
};
struct ContextUnref {
    void operator()(pa_context* c) const noexcept {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationUnref {
    void operator()(pa_operation* o) const noexcept { pa_operation_unref(o); }
};
struct ThreadedMainloopFree {
    void operator()(pa_threaded_mainloop* m) const noexcept { pa_threaded_mainloop_free(m); }
};
struct StreamUnref {
    void operator()(pa_stream* s) const noexcept {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFree>;
using ThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, ThreadedMainloopFree>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

/// How long a query may wait for the server before it gives up.
inline constexpr std::chrono::milliseconds kQueryTimeout{5000};

/// "{what}: {libpulse's text for the context's last error}".
std::string pulse_error_text(pa_context* context, const std::string& what);

class PulseConnection {
public:
    /// Connects to the server named by the environment (PULSE_SERVER, else the per-user socket).
    /// Fails with "could not connect to the PulseAudio server: {}".
    static Result<PulseConnection> open();

    PulseConnection(PulseConnection&&) noexcept = default;
    PulseConnection& operator=(PulseConnection&&) noexcept = default;

    pa_context* context() const { return context_.get(); }

    /// Runs the main loop until `operation` has completed. Fails when the connection breaks or
    /// the server does not answer in time; `what` names the request in the error.
    Status wait(pa_operation* operation, const std::string& what);

private:
    PulseConnection(MainloopPtr mainloop, ContextPtr context)
        : mainloop_(std::move(mainloop)), context_(std::move(context)) {}
    // Runs one loop iteration of at most the time left; false when the deadline passed.
    bool iterate(std::chrono::steady_clock::time_point deadline);

    // Declared first so that it is destroyed last: the context refers to its loop.
    MainloopPtr mainloop_;
    ContextPtr context_;
};

}  // namespace tsl::platform::audio::pulse
