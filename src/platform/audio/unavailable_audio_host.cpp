#include "platform/audio/system_audio_host.h"

namespace tsl::platform::audio {

namespace {

constexpr const char* kNoBackend = "this build has no audio backend";

class UnavailableAudioHost final : public AudioHost {
public:
    std::optional<AudioDevice> default_device(Direction) override { return std::nullopt; }
    Result<std::vector<AudioDevice>> devices() override { return fail(kNoBackend); }
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice&, const StreamConfig&,
                                                            DataCallback, ErrorCallback) override {
        return fail(kNoBackend);
    }
};

}  // namespace

AudioHost& system_audio_host() {
    static UnavailableAudioHost host;
    return host;
}

}  // namespace tsl::platform::audio
