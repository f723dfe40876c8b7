// The entry points of libtessaline-pulse.so, which the modes that capture audio load at run time.
#include "platform/audio/audio_backend_loader.h"
#include "platform/audio/pulse/pulse_audio_host.h"

extern "C" __attribute__((visibility("default"))) tsl::platform::audio::AudioHost*
tsl_audio_backend_create() {
    try {
        return tsl::platform::audio::pulse::make_pulse_audio_host().release();
    } catch (...) {
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) const char* tsl_audio_backend_interface() {
    return TSL_AUDIO_BACKEND_INTERFACE;
}
