// The WAV reader over arbitrary bytes, followed by the conversions a loaded file goes through.
#include "audio/downmix.h"
#include "audio/linear_resampler.h"
#include "audio/wav_file_loader.h"
#include "audio/wav_reader.h"
#include "common/log.h"

#include <cstddef>
#include <cstdint>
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
    const WavFormat format = reader->format();
    auto read = read_wav_samples_as_float(*reader);
    if (!read) {
        return 0;
    }
    std::vector<float> samples = std::move(*read);
    samples = downmix_file_frames(samples, format.channels);
    // Keep each run short: the growth limit of the conversion has its own test.
    if (static_cast<double>(samples.size()) * 16000.0 / format.sample_rate_hz < 1e6) {
        (void)convert_file_rate(std::move(samples), format.sample_rate_hz, "fuzz.wav");
    }
    return 0;
}
