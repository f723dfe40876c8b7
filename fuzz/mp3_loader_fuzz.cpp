// The MP3 loader over arbitrary bytes, written to a file of this process's own: it either fails
// with a message or gives finite 16 kHz samples.
#include "audio/mp3_file_loader.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string input_path() {
    char folder[] = "/tmp/fuzz_mp3_XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::abort();
    }
    return std::string(folder) + "/input.mp3";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = input_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
    auto samples = tsl::audio::load_mp3_file(path);
    if (!samples) {
        if (samples.error().message().empty()) {
            std::abort();
        }
        return 0;
    }
    for (const float sample : *samples) {
        if (!std::isfinite(sample)) {
            std::abort();
        }
    }
    return 0;
}
