/*
 * Answers both functions from one constant text, so a failed load and a failed use of the host
 * give the same reason.
 */
#include "platform/audio/system_audio_host.h"

#include "platform/audio/unavailable_audio_host.h"

namespace tsl::platform::audio {

namespace {

constexpr const char* kNoBackend = "this build has no audio backend";

}  // namespace

Status load_system_audio_host() {
    return fail(kNoBackend);
}

AudioHost& system_audio_host() {
    static const auto host = make_unavailable_audio_host(Error(kNoBackend));
    return *host;
}

}  // namespace tsl::platform::audio
