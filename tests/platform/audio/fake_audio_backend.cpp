// Shared objects that look like the audio backend but are not the one the program was built with:
// one names another interface, one exports nothing at all, one needs a library that is not there.
#include "platform/audio/audio_host.h"

#ifdef TSL_FAKE_NEEDS_MISSING_LIBRARY
int tsl_fake_missing_library_value();
#endif

#ifdef TSL_FAKE_ENTRY_POINTS
extern "C" __attribute__((visibility("default"))) tsl::platform::audio::AudioHost*
tsl_audio_backend_create() {
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) const char* tsl_audio_backend_interface() {
#ifdef TSL_FAKE_NEEDS_MISSING_LIBRARY
    return tsl_fake_missing_library_value() == 0 ? "" : "an older interface";
#else
    return "an older interface";
#endif
}
#endif
