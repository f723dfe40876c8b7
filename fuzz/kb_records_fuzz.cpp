// The knowledge-source records over arbitrary JSON: a spec list (or one spec) that reads must
// write out and read back as the same specs.
#include "kb/kb_json.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void round_trip(const tsl::kb::KbSourceSpec& spec) {
    const auto text = tsl::kb::kb_source_spec_json(spec);
    const auto again = tsl::kb::parse_kb_source_spec(
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false));
    if (!again || !(*again == spec)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value =
        nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr,
                              /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return 0;
    }
    if (auto specs = tsl::kb::parse_kb_source_specs(value)) {
        for (const auto& spec : *specs) {
            round_trip(spec);
        }
    }
    if (auto spec = tsl::kb::parse_kb_source_spec(value)) {
        round_trip(*spec);
    }
    return 0;
}
