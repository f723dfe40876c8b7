// The MP3 loader over arbitrary bytes, handed over as a file in memory of this process's own: it
// either fails with a message or gives finite 16 kHz samples. The loader opens a path, so each
// input is written to an anonymous memory file and opened by its /proc/self/fd name; nothing is
// left on disk, whichever way the process ends.
#include "audio/mp3_file_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct MemoryFile {
    int fd = -1;
    std::string path;
};

MemoryFile memory_file() {
    const int fd = ::memfd_create("fuzz_mp3_input", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    return MemoryFile{fd, "/proc/self/fd/" + std::to_string(fd)};
}

void replace_content(int fd, const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) {
        std::abort();
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0) {
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MemoryFile input = memory_file();
    replace_content(input.fd, data, size);
    auto samples = tsl::audio::load_mp3_file(input.path);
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
