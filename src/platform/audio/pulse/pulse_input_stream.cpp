/*
 * Records from one PulseAudio source on a libpulse thread and passes the samples to the caller's
 * callback. open_pulse_input_stream() builds the object and connect() starts the loop thread,
 * waits for the context and then for a corked stream; play() and pause() only cork or uncork it.
 * Callers sleep in pa_threaded_mainloop_wait(), which gives up the lock, until a callback on the
 * loop thread records a change and signals. Callbacks run with that lock already held, so the
 * flags they share with the waiting caller need no atomics.
 */
#include "platform/audio/pulse/pulse_input_stream.h"

#include "platform/audio/pulse/pulse_connection.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <utility>

namespace tsl::platform::audio::pulse {

namespace {

// Length of audio asked for per fragment, 20 ms. A shorter one lowers the delay but wakes the loop
// thread more often.
constexpr pa_usec_t kFragmentUsec = 20'000;

// Every member but the callbacks is touched only with the main-loop lock held (or before the
// loop starts and after it stopped).
class PulseInputStream final : public AudioStream {
public:
    PulseInputStream(StreamConfig config, DataCallback on_data, ErrorCallback on_error)
        : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    PulseInputStream(const PulseInputStream&) = delete;
    PulseInputStream& operator=(const PulseInputStream&) = delete;

    ~PulseInputStream() override {
        if (loop_ == nullptr) {
            return;
        }
        // With the thread running, the lock keeps callbacks out while the stream and context are
        // taken down. If the start failed or was never reached, there is no thread to exclude or
        // stop.
        if (running_) {
            pa_threaded_mainloop_lock(loop_.get());
        }
        release_connection();
        if (running_) {
            pa_threaded_mainloop_unlock(loop_.get());
            // Stopping joins the loop thread, which needs the lock to finish, so the lock must be
            // released first or both would wait forever.
            pa_threaded_mainloop_stop(loop_.get());
        }
    }

    Status connect(const std::string& source) {
        loop_.reset(pa_threaded_mainloop_new());
        if (loop_ == nullptr) {
            return fail("could not create the PulseAudio main loop");
        }
        context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "Tessaline"));
        if (context_ == nullptr) {
            return fail("could not create the PulseAudio context");
        }
        // The callback is set and the connection begun before the thread starts, so neither step
        // needs the lock.
        pa_context_set_state_callback(context_.get(), on_context_state, this);
        const char* what = "could not connect to the PulseAudio server";
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return fail(pulse_error_text(context_.get(), what));
        }
        if (pa_threaded_mainloop_start(loop_.get()) < 0) {
            return fail("could not start the PulseAudio main-loop thread");
        }
        // Set only once the thread exists: the destructor and cork() decide by this flag whether
        // there is a loop to lock.
        running_ = true;

        // The context may change state between the start and this lock. No wake-up is lost,
        // because the wait loops read the state before they sleep.
        pa_threaded_mainloop_lock(loop_.get());
        auto status = connect_locked(source);
        pa_threaded_mainloop_unlock(loop_.get());
        return status;
    }

    Status play() override { return cork(false); }
    Status pause() override { return cork(true); }

private:
    Status connect_locked(const std::string& source) {
        // One timer covers both waits: if the context takes 3 s to become ready, the stream has 2
        // s left.
        pa_time_event* timer = start_timer();
        auto status = wait_for_context();
        if (status) {
            status = open_stream(source);
        }
        if (timer != nullptr) {
            // Freed on success and failure alike, so that it cannot fire later during normal
            // recording.
            pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
        }
        // Until this is set report_end() stays silent, so a failure to open reaches the caller
        // only through the returned status, not through the error callback as well.
        connected_ = static_cast<bool>(status);
        return status;
    }

    Status wait_for_context() {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_.get());
            if (state == PA_CONTEXT_READY) {
                return {};
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                return fail(
                    pulse_error_text(context_.get(), "could not connect to the PulseAudio server"));
            }
            if (timed_out_) {
                return fail(fmt::format(
                    "could not connect to the PulseAudio server: no answer within {} ms",
                    kQueryTimeout.count()));
            }
            // The wait has no timeout of its own; on_timer() sets timed_out_ and signals to end
            // it. A wake-up does not tell its cause, hence the loop checks everything again.
            pa_threaded_mainloop_wait(loop_.get());
        }
    }

    Status open_stream(const std::string& source) {
        pa_sample_spec spec{};
        switch (config_.format) {
            case SampleFormat::I16:
                spec.format = PA_SAMPLE_S16NE;
                break;
            case SampleFormat::F32:
                spec.format = PA_SAMPLE_FLOAT32NE;
                break;
            default:
                return fail(fmt::format("sample format {} is not supported by PulseAudio",
                                        to_string(config_.format)));
        }
        spec.rate = config_.sample_rate_hz;
        spec.channels = static_cast<std::uint8_t>(config_.channels);
        // The channel count is tested before narrowing as well: 258 channels would become 2 in
        // eight bits and pass as a valid stereo format. Zero channels or a zero rate are rejected
        // by pa_sample_spec_valid().
        if (config_.channels > PA_CHANNELS_MAX || pa_sample_spec_valid(&spec) == 0) {
            return fail(fmt::format("the PulseAudio server cannot record {} Hz with {} channels",
                                    config_.sample_rate_hz, config_.channels));
        }
        pa_channel_map map{};
        // The extending variant fills up with auxiliary positions when no standard layout has this
        // many channels, so unusual counts still get a usable map.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_.reset(pa_stream_new(context_.get(), "capture", &spec, &map));
        if (stream_ == nullptr) {
            return fail(pulse_error_text(context_.get(), "could not create the PulseAudio stream"));
        }
        pa_stream_set_state_callback(stream_.get(), on_stream_state, this);
        pa_stream_set_read_callback(stream_.get(), on_read, this);

        pa_buffer_attr attr{};
        // The value -1 leaves a setting to the server. Only maxlength and fragsize matter for
        // recording; the three between them concern playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // For 48000 Hz, 2 channels and 32-bit float, 20 ms are 960 frames of 8 bytes, so 7680
        // bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // Starting corked keeps samples from arriving before play(). Adjusting the latency lets
        // the server set the source's own latency to suit fragsize. Forbidding moves ties the
        // stream to the chosen source, so it ends when the source disappears and does not go on
        // with another one.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        const std::string what = fmt::format("could not record from {}", source);
        if (pa_stream_connect_record(stream_.get(), source.c_str(), &attr, flags) < 0) {
            return fail(pulse_error_text(context_.get(), what));
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_.get());
            if (state == PA_STREAM_READY) {
                return {};
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                return fail(pulse_error_text(context_.get(), what));
            }
            if (timed_out_) {
                return fail(fmt::format("{}: no answer within {} ms", what, kQueryTimeout.count()));
            }
            pa_threaded_mainloop_wait(loop_.get());
        }
    }

    pa_time_event* start_timer() {
        timeval when{};
        pa_gettimeofday(&when);
        // The timer takes an absolute wall-clock time: now plus 5000 ms, which is 5000000
        // microseconds.
        pa_timeval_add(&when, static_cast<pa_usec_t>(kQueryTimeout.count()) * PA_USEC_PER_MSEC);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_.get());
        return api->time_new(api, &when, on_timer, this);
    }

    // Blocks until the server has confirmed the change. It must not be called from the data or
    // error callback: those run on the loop thread, where libpulse forbids taking the lock or
    // waiting.
    Status cork(bool paused) {
        if (loop_ == nullptr || !running_) {
            return fail("the PulseAudio stream is not open");
        }
        pa_threaded_mainloop_lock(loop_.get());
        auto status = cork_locked(paused);
        pa_threaded_mainloop_unlock(loop_.get());
        return status;
    }

    Status cork_locked(bool paused) {
        if (stream_ == nullptr || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
            return fail(
                pulse_error_text(context_.get(), "the PulseAudio stream is not running any more"));
        }
        // Both flags are cleared before the request goes out, so the answer to an earlier command
        // cannot be taken for this one's.
        cork_done_ = false;
        cork_succeeded_ = false;
        OperationPtr operation(pa_stream_cork(stream_.get(), paused ? 1 : 0, on_cork, this));
        if (!operation) {
            return fail(
                pulse_error_text(context_.get(), "the PulseAudio stream refused the command"));
        }
        // The operation's state is tested too, because a lost stream or connection cancels it
        // without calling on_cork(). The loop then ends with cork_succeeded_ still false and the
        // command fails.
        while (!cork_done_ && pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop_.get());
        }
        if (!cork_succeeded_) {
            return fail(
                pulse_error_text(context_.get(), "the PulseAudio stream refused the command"));
        }
        return {};
    }

    void release_connection() {
        if (stream_ != nullptr) {
            // Callbacks are removed before disconnecting, since the disconnect itself changes the
            // state and would otherwise be reported as a lost stream. The stream goes before the
            // context it belongs to.
            pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
            pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
            stream_.reset();
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_.get(), nullptr, nullptr);
            context_.reset();
        }
    }

    // Reports the end of the running stream once; later failures are the same loss.
    void report_end(const std::string& what) {
        // A lost connection can bring down both the context and the stream, and each has its own
        // state callback; whichever comes first sends the one report.
        if (!connected_ || end_reported_) {
            return;
        }
        end_reported_ = true;
        if (on_error_) {
            on_error_(StreamError{Error(pulse_error_text(context_.get(), what)), true});
        }
    }

    void deliver(const void* data, std::size_t bytes) {
        // open_stream() accepts only I16 and F32, so the other branch is always float. The count
        // is in samples, not frames: 7680 bytes of float give 1920 samples, which are 960 stereo
        // frames.
        if (config_.format == SampleFormat::I16) {
            on_data_(SampleBlock(std::span<const std::int16_t>(
                static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t))));
        } else {
            on_data_(SampleBlock(
                std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float))));
        }
    }

    static void on_context_state(pa_context* c, void* userdata) noexcept {
        auto* self = static_cast<PulseInputStream*>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
            try {
                self->report_end("the connection to the PulseAudio server was lost");
            } catch (...) {
                // The error callback failed; nothing more can be told from this thread.
            }
        }
        // Signalled on every state change, good or bad, because wait_for_context() may be sleeping
        // and judges the new state itself.
        pa_threaded_mainloop_signal(self->loop_.get(), 0);
    }

    static void on_stream_state(pa_stream* s, void* userdata) noexcept {
        auto* self = static_cast<PulseInputStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            try {
                self->report_end("the PulseAudio stream stopped");
            } catch (...) {
                // The error callback failed; nothing more can be told from this thread.
            }
        }
        pa_threaded_mainloop_signal(self->loop_.get(), 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* userdata) noexcept {
        auto* self = static_cast<PulseInputStream*>(userdata);
        try {
            // One call may find several fragments queued, so the loop reads until the buffer is
            // empty.
            for (;;) {
                const void* data = nullptr;
                std::size_t bytes = 0;
                if (pa_stream_peek(s, &data, &bytes) < 0) {
                    self->report_end("could not read from the PulseAudio stream");
                    return;
                }
                // Zero bytes mean an empty buffer, and then there is nothing to drop. A hole
                // differs by having null data with a nonzero length.
                if (bytes == 0) {
                    return;
                }
                if (data != nullptr && self->on_data_) {  // null data: a hole, nothing recorded
                    self->deliver(data, bytes);
                }
                // Dropping moves on to the next fragment and ends the life of the data pointer, so
                // it comes after delivery. Holes are dropped too, or the next peek would return
                // the same one again.
                pa_stream_drop(s);
            }
        } catch (...) {
            try {
                if (self->on_error_) {
                    self->on_error_(StreamError{Error("the capture data callback failed"), false});
                }
            } catch (...) {
                // The error callback failed too; the block is lost.
            }
        }
    }

    static void on_cork(pa_stream*, int success, void* userdata) noexcept {
        auto* self = static_cast<PulseInputStream*>(userdata);
        // Success is stored apart from completion, because the server may answer with a refusal.
        self->cork_done_ = true;
        self->cork_succeeded_ = success != 0;
        pa_threaded_mainloop_signal(self->loop_.get(), 0);
    }

    static void on_timer(pa_mainloop_api*, pa_time_event*, const timeval*,
                         void* userdata) noexcept {
        auto* self = static_cast<PulseInputStream*>(userdata);
        self->timed_out_ = true;
        pa_threaded_mainloop_signal(self->loop_.get(), 0);
    }

    StreamConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    // Members are destroyed in reverse order, so the stream and the context go before the loop
    // they run on.
    ThreadedMainloopPtr loop_;
    ContextPtr context_;
    StreamPtr stream_;
    bool running_ = false;
    bool connected_ = false;
    bool end_reported_ = false;
    bool timed_out_ = false;
    bool cork_done_ = false;
    bool cork_succeeded_ = false;
};

}  // namespace

Result<std::unique_ptr<AudioStream>> open_pulse_input_stream(const std::string& source,
                                                             const StreamConfig& config,
                                                             DataCallback on_data,
                                                             ErrorCallback on_error) {
    auto stream =
        std::make_unique<PulseInputStream>(config, std::move(on_data), std::move(on_error));
    // On failure the unique pointer destroys the half-open object, whose destructor releases
    // whatever connect() had already created.
    if (auto status = stream->connect(source); !status) {
        return fail(std::move(status).error());
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace tsl::platform::audio::pulse
