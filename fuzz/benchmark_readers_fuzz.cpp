// The benchmark's readers over arbitrary bytes: the run report, the reference manifest and the
// external hypotheses. A report that reads must write out, read back as the same report and
// write again as the same text, and its quality fingerprint must be computable.
#include "benchmark/external_hypotheses.h"
#include "benchmark/reference_manifest.h"
#include "benchmark/report_assembly.h"
#include "benchmark/report_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsl::benchmark;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)parse_reference_manifest(bytes);
    (void)parse_external_hypotheses(bytes);
    auto report = BenchmarkReport::deserialize(bytes);
    if (!report) {
        return 0;
    }
    const auto compact = serialize_benchmark_report(*report);
    auto again = BenchmarkReport::deserialize(compact);
    if (!again || !(*again == *report) || serialize_benchmark_report(*again) != compact) {
        std::abort();
    }
    auto pretty = BenchmarkReport::deserialize(benchmark_report_pretty_text(*report));
    if (!pretty || !(*pretty == *report) || !quality_fingerprint(*report)) {
        std::abort();
    }
    return 0;
}
