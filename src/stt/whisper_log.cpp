#include "stt/whisper_log.h"

#include <whisper.h>

#include <mutex>

namespace tsl::stt {
namespace {

void discard_log(ggml_log_level, const char*, void*) noexcept {}

}  // namespace

void silence_whisper_logs() {
    static std::once_flag installed;
    // whisper_log_set also installs the callback for ggml.
    std::call_once(installed, [] { whisper_log_set(discard_log, nullptr); });
}

}  // namespace tsl::stt
