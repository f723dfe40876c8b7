// The WAV reader over arbitrary bytes, with the conversions a loaded file goes through as it is
// read: it either fails with a message or gives 16 kHz samples.
#include "audio/wav_file_loader.h"
#include "audio/wav_reader.h"
#include "common/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsl::audio;
    static const bool quiet = [] {
        tsl::log::set_sink([](tsl::log::Stream, std::string_view) {});
        return true;
    }();
    (void)quiet;

    auto stream = std::make_unique<std::istringstream>(
        std::string(reinterpret_cast<const char*>(data), size));
    auto reader = WavReader::open(std::move(stream));
    if (!reader) {
        return 0;
    }
    auto samples = load_wav_samples(*reader, "fuzz.wav");
    if (!samples && samples.error().message().empty()) {
        std::abort();
    }
    return 0;
}
