/*
 * Keeps one state record per stream, shared by the stream object and the host, and turns script
 * calls into callbacks on those records. build_input_stream makes the record, play and pause move
 * its phase, and deliver, lose_device and report_stream_error find records through streams_on and
 * call back on the caller's thread. The host's mutex_ guards the device list, the scripted
 * failures and the registry, while each record's own mutex guards its phase and callbacks. The
 * host releases mutex_ before it takes a record's mutex, so a callback may still ask the host for
 * its devices.
 */
#include "platform/audio/scripted_audio_host.h"

#include <algorithm>
#include <utility>

namespace tsl::platform::audio {

// Shared by the stream (its owner) and the host's registry (weak). Its mutex is held while a
// callback runs, so dropping the stream waits for a running callback and no callback follows.
struct ScriptedAudioHost::StreamState {
    // Streams start Paused. Lost can be left only for Closed, since change() refuses to move out
    // of it; the stream's destructor sets Closed.
    enum class Phase { Paused, Playing, Lost, Closed };

    std::mutex mutex;
    // Set before the state enters the registry and not changed after, so streams_on() and change()
    // read it without this mutex.
    std::string device_id;
    SampleFormat format = SampleFormat::F32;
    DataCallback on_data;
    ErrorCallback on_error;
    Phase phase = Phase::Paused;
};

namespace {

// True when the variant holds the span type that belongs to the format. Formats outside these
// three match nothing, and build_input_stream refuses them as well.
bool block_matches(const SampleBlock& block, SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return std::holds_alternative<std::span<const std::int16_t>>(block);
        case SampleFormat::U16:
            return std::holds_alternative<std::span<const std::uint16_t>>(block);
        case SampleFormat::F32:
            return std::holds_alternative<std::span<const float>>(block);
        default:
            return false;
    }
}

}  // namespace

class ScriptedStream final : public AudioStream {
public:
    ScriptedStream(ScriptedAudioHost& host, std::shared_ptr<ScriptedAudioHost::StreamState> state)
        : host_(host), state_(std::move(state)) {}

    ~ScriptedStream() override {
        // A script call may already hold this state through streams_on(), so closing is marked in
        // the state itself, where that call will see it. Clearing the callbacks frees what they
        // captured now, not when the last holder lets go.
        std::lock_guard lock(state_->mutex);
        state_->phase = Phase::Closed;
        state_->on_data = nullptr;
        state_->on_error = nullptr;
    }

    Status play() override { return change(&ScriptedAudioHost::Failures::play, Phase::Playing); }
    Status pause() override { return change(&ScriptedAudioHost::Failures::pause, Phase::Paused); }

private:
    using Phase = ScriptedAudioHost::StreamState::Phase;

    Status change(std::optional<std::string> ScriptedAudioHost::Failures::*which, Phase to) {
        // A scripted failure wins over the removed-device error and leaves the phase as it was.
        // failure_for() has released the host's mutex by the time this state's mutex is taken.
        if (auto failure = host_.failure_for(state_->device_id, which)) {
            return fail(std::move(*failure));
        }
        std::lock_guard lock(state_->mutex);
        if (state_->phase == Phase::Lost) {
            return fail("the device was removed");
        }
        state_->phase = to;
        return {};
    }

    ScriptedAudioHost& host_;
    std::shared_ptr<ScriptedAudioHost::StreamState> state_;
};

AudioDevice scripted_input(std::string id, std::optional<std::string> name, StreamConfig config) {
    // The last two fields are the input and the output configuration; the side a device lacks is
    // none.
    return AudioDevice{std::move(id), std::move(name), Result<StreamConfig>(config), std::nullopt};
}

AudioDevice scripted_output(std::string id, std::optional<std::string> name, StreamConfig config) {
    return AudioDevice{std::move(id), std::move(name), std::nullopt, Result<StreamConfig>(config)};
}

void ScriptedAudioHost::add_device(AudioDevice device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void ScriptedAudioHost::lose_device(std::string_view id) {
    {
        // The list and the defaults change first, in a scope of their own, so an error callback
        // that asks the host for devices finds this one gone and does not wait for a mutex its own
        // thread holds.
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [&](const AudioDevice& d) { return d.id == id; });
        for (auto* def : {&default_input_, &default_output_}) {
            if (*def == id) {
                def->reset();
            }
        }
    }
    for (const auto& state : streams_on(id)) {
        std::lock_guard lock(state->mutex);
        if (state->phase == StreamState::Phase::Closed) {
            continue;
        }
        // Lost stops deliver() from reaching the stream. The `true` below marks the error as the
        // stream's end, where report_stream_error passes false.
        state->phase = StreamState::Phase::Lost;
        if (state->on_error) {
            state->on_error(StreamError{Error("the device was removed"), true});
        }
    }
}

void ScriptedAudioHost::report_stream_error(std::string_view id, const std::string& text) {
    for (const auto& state : streams_on(id)) {
        std::lock_guard lock(state->mutex);
        // The phase is left alone, so a playing stream still gets blocks after this error.
        if (state->phase != StreamState::Phase::Closed && state->on_error) {
            state->on_error(StreamError{Error(text), false});
        }
    }
}

// The id is not checked against the list; default_device() answers none while no listed device has
// it.
void ScriptedAudioHost::set_default(Direction direction, std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    (direction == Direction::Input ? default_input_ : default_output_) = std::move(id);
}

void ScriptedAudioHost::fail_enumeration(std::optional<std::string> text, std::size_t after_calls) {
    std::lock_guard lock(mutex_);
    // With after_calls 2, two devices() calls succeed, taking the count from 2 to 1 to 0, and the
    // third and later ones fail until this is set anew or cleared.
    enumeration_failure_ = std::move(text);
    enumerations_before_failure_ = after_calls;
}

void ScriptedAudioHost::fail_build(std::string id, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    // operator[] makes the entry for a device without one. A text of none clears this failure and
    // leaves those for play and pause.
    failures_[std::move(id)].build = std::move(text);
}

void ScriptedAudioHost::fail_play(std::string id, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failures_[std::move(id)].play = std::move(text);
}

void ScriptedAudioHost::fail_pause(std::string id, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failures_[std::move(id)].pause = std::move(text);
}

std::size_t ScriptedAudioHost::deliver(std::string_view id, const SampleBlock& block) {
    std::size_t reached = 0;
    for (const auto& state : streams_on(id)) {
        std::lock_guard lock(state->mutex);
        // Streams passed over are not counted: an I16 block sent to a device with one F32 and two
        // I16 streams, all playing, gives 2.
        if (state->phase != StreamState::Phase::Playing || !block_matches(block, state->format)) {
            continue;
        }
        state->on_data(block);
        ++reached;
    }
    return reached;
}

std::vector<std::string> ScriptedAudioHost::build_attempts() const {
    std::lock_guard lock(mutex_);
    return build_attempts_;
}

std::size_t ScriptedAudioHost::playing_streams(std::string_view id) const {
    std::size_t count = 0;
    // Each state is locked in turn, so this waits for a running callback and must not be called
    // from inside one on the same device.
    for (const auto& state : streams_on(id)) {
        std::lock_guard lock(state->mutex);
        count += state->phase == StreamState::Phase::Playing ? 1 : 0;
    }
    return count;
}

std::size_t ScriptedAudioHost::open_streams(std::string_view id) const {
    std::size_t count = 0;
    for (const auto& state : streams_on(id)) {
        std::lock_guard lock(state->mutex);
        count += state->phase != StreamState::Phase::Closed ? 1 : 0;
    }
    return count;
}

std::optional<AudioDevice> ScriptedAudioHost::default_device(Direction direction) {
    std::lock_guard lock(mutex_);
    const auto& id = direction == Direction::Input ? default_input_ : default_output_;
    if (!id) {
        return std::nullopt;
    }
    auto found = std::find_if(devices_.begin(), devices_.end(),
                              [&](const AudioDevice& d) { return d.id == *id; });
    if (found == devices_.end()) {
        return std::nullopt;
    }
    return *found;
}

Result<std::vector<AudioDevice>> ScriptedAudioHost::devices() {
    std::lock_guard lock(mutex_);
    if (enumeration_failure_) {
        if (enumerations_before_failure_ == 0) {
            return fail(*enumeration_failure_);
        }
        --enumerations_before_failure_;
    }
    return devices_;
}

Result<std::unique_ptr<AudioStream>> ScriptedAudioHost::build_input_stream(
    const AudioDevice& device, const StreamConfig& config, DataCallback on_data,
    ErrorCallback on_error) {
    std::lock_guard lock(mutex_);
    // Noted before the checks, so that refused builds are listed too. The device need not be in
    // the host's list.
    build_attempts_.push_back(device.id);
    // Read straight from the map: failure_for() would lock mutex_ again, which this thread already
    // holds.
    if (auto found = failures_.find(device.id); found != failures_.end() && found->second.build) {
        return fail(*found->second.build);
    }
    if (config.format != SampleFormat::I16 && config.format != SampleFormat::U16 &&
        config.format != SampleFormat::F32) {
        return fail("sample format " + std::string(to_string(config.format)) +
                    " is not supported by this backend");
    }
    auto state = std::make_shared<StreamState>();
    state->device_id = device.id;
    state->format = config.format;
    state->on_data = std::move(on_data);
    state->on_error = std::move(on_error);
    // Dropped streams leave expired entries behind; removing them at each build keeps the registry
    // from growing without end.
    std::erase_if(streams_, [](const std::weak_ptr<StreamState>& s) { return s.expired(); });
    // Registered before the move below, which empties `state`.
    streams_.push_back(state);
    return std::make_unique<ScriptedStream>(*this, std::move(state));
}

std::optional<std::string> ScriptedAudioHost::failure_for(
    const std::string& id, std::optional<std::string> Failures::*which) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(id);
    if (found == failures_.end()) {
        return std::nullopt;
    }
    // `which` picks the field to read. The text is returned as a copy, so it stays valid after the
    // lock is gone.
    return found->second.*which;
}

std::vector<std::shared_ptr<ScriptedAudioHost::StreamState>> ScriptedAudioHost::streams_on(
    std::string_view id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<StreamState>> found;
    for (const auto& weak : streams_) {
        // lock() gives null for a dropped stream. The strong pointers returned keep their states
        // alive while the caller works without mutex_.
        if (auto state = weak.lock(); state && state->device_id == id) {
            found.push_back(std::move(state));
        }
    }
    return found;
}

}  // namespace tsl::platform::audio
