#pragma once
// Fixtures for the pilot runtime tests: resource roots laid out in a temporary folder with fake
// runtimes and model files, and pins computed from those files by sha256sum (not by the code
// under test).
#include "stt/candidate/pilot_pins.h"
#include "support/process.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tsl::test {

inline constexpr const char* kFixtureRevision = "0123456789abcdef0123456789abcdef01234567";

inline std::string sha256_by_tool(const std::filesystem::path& file) {
    const auto result = run_process({"sha256sum", file.string()});
    return result.out.substr(0, 64);
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

inline void copy_into(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

/// A root with a runtime copied from `nemo_runtime` and `qwen_runtime` and model files of the
/// given contents at the pilot paths.
struct PilotRoot {
    std::filesystem::path root;
    std::filesystem::path nemo_runtime() const { return root / "nemo/nemo_speech_asr_c.dll"; }
    std::filesystem::path qwen_runtime() const { return root / "qwen/audiocpp.dll"; }
    std::filesystem::path parakeet_model() const {
        return root / "models/parakeet-tdt-0.6b-v3.q8_0.gguf";
    }
    std::filesystem::path nemotron_model() const {
        return root / "models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf";
    }
    std::filesystem::path qwen_model() const { return root / "models/qwen3-asr-0.6b-q8_0.gguf"; }

    static PilotRoot make(const std::filesystem::path& root, const std::string& nemo_runtime,
                          const std::string& qwen_runtime) {
        PilotRoot made{root};
        copy_into(nemo_runtime, made.nemo_runtime());
        copy_into(qwen_runtime, made.qwen_runtime());
        write_bytes(made.parakeet_model(), "parakeet model bytes");
        write_bytes(made.nemotron_model(), "nemotron model bytes");
        write_bytes(made.qwen_model(), "qwen model bytes");
        return made;
    }

    /// Pins that match the files as they are now.
    stt::PilotPins pins() const {
        const auto pin = [](const std::filesystem::path& file) {
            return stt::FilePin{kFixtureRevision, sha256_by_tool(file)};
        };
        return stt::PilotPins{pin(nemo_runtime()), pin(qwen_runtime()), pin(parakeet_model()),
                              pin(nemotron_model()), pin(qwen_model())};
    }
};

}  // namespace tsl::test
