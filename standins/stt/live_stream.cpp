#include "live_stream.h"

#include "platform/cpu/thread_priority.h"
#include "processor_budget.h"

#include <fmt/format.h>

#include <chrono>
#include <new>
#include <system_error>

namespace tsl::standins {
namespace {

// Nice levels below the process's other threads (capture, the hosts' workers) for partials:
// whisper.cpp's threads inherit it from the thread that decodes. Linux lets no unprivileged thread
// raise its priority again, so the final never runs on this thread.
constexpr int kPartialPriorityDrop = 5;

}  // namespace

StreamDecoders whisper_stream_decoders(WhisperRecogniser& whisper, const std::string& language) {
    return {[&whisper, &language](std::span<const float> samples, DecodeShape shape) {
                return whisper.recognise(samples.data(), samples.size(), language, shape);
            },
            [&whisper, &language](std::span<const float> samples, DecodeShape shape,
                                  const std::atomic<bool>& stop) {
                return whisper.recognise_if_free(samples.data(), samples.size(), language, shape,
                                                 &stop);
            }};
}

Result<std::unique_ptr<LiveStream>> LiveStream::start(StreamDecoders decoders, PacedStream audio) {
    std::unique_ptr<LiveStream> stream(new LiveStream(std::move(decoders), std::move(audio)));
    try {
        stream->worker_ = std::thread([raw = stream.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return fail(fmt::format("cannot start the stream's decoding thread: {}", error.what()));
    }
    return stream;
}

LiveStream::~LiveStream() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        stop_.store(true);
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void LiveStream::append(const float* samples, std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        audio_.append(samples, count);
        fresh_ = true;
    }
    wake_.notify_all();
}

std::size_t LiveStream::size() const {
    std::lock_guard lock(mutex_);
    return audio_.size();
}

std::optional<Recognition> LiveStream::take_partial() {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return std::nullopt;
    }
    std::optional<Recognition> taken = std::move(ready_);
    ready_.reset();
    return taken;
}

void LiveStream::drop_partials(std::unique_lock<std::mutex>& lock) {
    ready_.reset();
    stop_.store(true);
    idle_.wait(lock, [this] { return !running_; });
}

Result<Recognition> LiveStream::final() {
    std::vector<float> audio;
    DecodeShape shape;
    {
        std::unique_lock lock(mutex_);
        ended_ = true;
        if (running_) {
            const auto asked = std::chrono::steady_clock::now();
            drop_partials(lock);
            count_final_wait(std::chrono::steady_clock::now() - asked);
        } else {
            drop_partials(lock);
        }
        try {
            audio = audio_.audio();
        } catch (const std::bad_alloc&) {
            return fail("no memory for a copy of the utterance's audio");
        }
        shape = audio_.final_shape();
    }
    return decoders_.final(audio, shape);
}

void LiveStream::restart() {
    std::unique_lock lock(mutex_);
    drop_partials(lock);
    audio_.clear();
    fresh_ = false;
    ended_ = false;
}

void LiveStream::run() {
    (void)platform::lower_this_thread_priority(kPartialPriorityDrop);  // best effort
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock,
                   [this] { return closing_ || (!ended_ && fresh_ && audio_.partial_due()); });
        if (closing_) {
            return;
        }
        fresh_ = false;
        running_ = true;
        stop_.store(false);
        try {
            decode_partial(lock);
        } catch (...) {
            // The partial failed; it is dropped like one whose decoder said so.
            if (!lock.owns_lock()) {
                lock.lock();
            }
        }
        running_ = false;
        idle_.notify_all();
    }
}

void LiveStream::decode_partial(std::unique_lock<std::mutex>& lock) {
    auto job = audio_.partial_job();
    if (!job) {
        return;
    }
    lock.unlock();
    const auto started = audio_.now();
    auto decoded = decoders_.partial(job->audio, job->shape, stop_);
    const auto took = audio_.now() - started;
    lock.lock();
    // A partial that did not run is due again with the next audio; one that failed is dropped
    // (its error belongs to no caller) but paces the next like one that ran. One that ended after
    // the final or a restart asked it to stop belongs to audio that is gone.
    const bool ran = !decoded || decoded->has_value();
    if (ran && !stop_.load()) {
        audio_.partial_decoded(job->audio.size(), took);
        if (decoded) {
            ready_ = std::move(**decoded);
        }
    }
}

}  // namespace tsl::standins
