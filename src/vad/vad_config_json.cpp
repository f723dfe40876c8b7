/*
 * Writes both limits as plain millisecond numbers in one object, without checking their ranges.
 */
#include "vad/vad_config_json.h"

namespace tsl::vad {

void write_json(JsonWriter& w, const VadConfig& config) {
    w.object([&] {
        w.key("hangoverMs").u64(config.hangover_ms);
        w.key("maxUtteranceMs").u64(config.max_utterance_ms);
    });
}

}  // namespace tsl::vad
