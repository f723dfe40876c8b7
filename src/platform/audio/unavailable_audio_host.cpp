/*
 * Implements the host interface around one stored error, which devices() and build_input_stream()
 * hand back without looking at their arguments.
 */
#include "platform/audio/unavailable_audio_host.h"

#include <utility>

namespace tsl::platform::audio {

namespace {

class UnavailableAudioHost final : public AudioHost {
public:
    explicit UnavailableAudioHost(Error why) : why_(std::move(why)) {}

    // The return type has no room for an error, so the reason is not given here.
    std::optional<AudioDevice> default_device(Direction) override { return std::nullopt; }
    Result<std::vector<AudioDevice>> devices() override { return fail(why_); }
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice&, const StreamConfig&,
                                                            DataCallback, ErrorCallback) override {
        return fail(why_);
    }

private:
    // Const, so calls from several threads read it without a lock.
    const Error why_;
};

}  // namespace

std::unique_ptr<AudioHost> make_unavailable_audio_host(Error why) {
    return std::make_unique<UnavailableAudioHost>(std::move(why));
}

}  // namespace tsl::platform::audio
