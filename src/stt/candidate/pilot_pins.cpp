/*
 * Joins a fixed label, kind and streaming flag with the revision and digest copied from the pins,
 * so a descriptor follows its pin without an edit here.
 */
#include "stt/candidate/pilot_pins.h"

namespace tsl::stt {

ModelDescriptor parakeet_descriptor(const PilotPins& pins) {
    return ModelDescriptor{"Parakeet TDT 0.6B v3 Q8 GGUF", pins.parakeet_model.revision,
                           pins.parakeet_model.sha256, LocalCandidate::Parakeet, false};
}

ModelDescriptor nemotron_descriptor(const PilotPins& pins) {
    return ModelDescriptor{"Nemotron 3.5 ASR streaming 0.6B Q8 GGUF", pins.nemotron_model.revision,
                           pins.nemotron_model.sha256, LocalCandidate::Nemotron, true};
}

}  // namespace tsl::stt
