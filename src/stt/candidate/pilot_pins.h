#pragma once
// The pins of the pilot runtimes and models that a build accepts: every digest as 64 hexadecimal
// characters and every revision as 40. They are data of the build, compiled into the program by
// the code generated after the runtimes are linked; nothing at run time can change them. Pure.
#include "stt/local_candidate.h"

#include <string>

namespace tsl::stt {

struct FilePin {
    std::string revision;  // 40 hexadecimal characters
    std::string sha256;    // 64 hexadecimal characters
};

struct PilotPins {
    FilePin nemo_runtime;  // nemo/nemo_speech_asr_c.dll
    FilePin qwen_runtime;  // qwen/audiocpp.dll
    FilePin parakeet_model;
    FilePin nemotron_model;
    FilePin qwen_model;
};

/// A NeMo-Speech model as the program knows it.
struct ModelDescriptor {
    std::string label;
    std::string revision;
    std::string sha256;
    LocalCandidate kind = LocalCandidate::Parakeet;
    bool streaming = false;
};

/// "Parakeet TDT 0.6B v3 Q8 GGUF", parakeet, not streaming.
ModelDescriptor parakeet_descriptor(const PilotPins& pins);
/// "Nemotron 3.5 ASR streaming 0.6B Q8 GGUF", nemotron, streaming.
ModelDescriptor nemotron_descriptor(const PilotPins& pins);

}  // namespace tsl::stt
