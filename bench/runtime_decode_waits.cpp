/*
 * Looks up a counter function by name in an already loaded library, calls it and converts its
 * nanosecond figures to seconds. The handle lasts from constructor to destructor, so the counters
 * can be read repeatedly.
 */
#include "runtime_decode_waits.h"

#include "decode_waits.h"

#include <dlfcn.h>

namespace tsl::bench {
namespace {

constexpr const char* kReadDecodeWaits = "tsl_standin_decode_waits";

}  // namespace

// RTLD_NOLOAD loads nothing: it adds a reference to a library already in the process, or gives
// null.
RuntimeDecodeWaits::RuntimeDecodeWaits(const std::filesystem::path& library)
    : handle_(::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}

RuntimeDecodeWaits::~RuntimeDecodeWaits() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

std::optional<DecodeWaits> RuntimeDecodeWaits::read() const {
    if (handle_ == nullptr) {
        return std::nullopt;
    }
    auto* read_waits =
        reinterpret_cast<tsl_standin_decode_waits_fn>(::dlsym(handle_, kReadDecodeWaits));
    if (read_waits == nullptr) {
        return std::nullopt;
    }
    TslDecodeWaits counted{};
    read_waits(&counted);
    DecodeWaits waits{counted.finals,
                      counted.waited_finals,
                      static_cast<double>(counted.longest_wait_ns) / 1e9,
                      0,
                      counted.sized_finals,
                      counted.whole_retries};
    // Avoids dividing by zero: 3,000,000,000 ns over 2 waited finals gives 1.5 s, and with none
    // the mean stays 0.
    if (counted.waited_finals > 0) {
        waits.mean_wait_s = static_cast<double>(counted.total_wait_ns) / 1e9 /
                            static_cast<double>(counted.waited_finals);
    }
    return waits;
}

}  // namespace tsl::bench
