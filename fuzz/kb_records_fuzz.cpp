// The knowledge-source records over arbitrary text, read as the source list and the page's calls
// are (byte escapes stand for the bytes of paths): a spec list (or one spec) that reads must
// write out and read back as the same specs, and only its paths may hold bytes outside UTF-8.
#include "common/strict_json.h"
#include "common/text.h"
#include "kb/kb_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using tsl::JsonDialect;

void round_trip(const tsl::kb::KbSourceSpec& spec) {
    for (const auto& text : spec.ignore) {
        if (!tsl::is_valid_utf8(text)) {
            std::abort();
        }
    }
    if (!tsl::is_valid_utf8(spec.id) || !tsl::is_valid_utf8(spec.label) ||
        !tsl::is_valid_utf8(spec.type)) {
        std::abort();
    }
    const auto text = tsl::kb::kb_source_spec_json(spec);
    if (!tsl::is_valid_utf8(text)) {
        std::abort();
    }
    const auto node = tsl::parse_strict_json(text, JsonDialect::OwnFilesWithBytes);
    if (!node) {
        std::abort();
    }
    const auto again = tsl::kb::parse_kb_source_spec(*node);
    if (!again || !(*again == spec)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tsl::is_valid_utf8(text)) {
        return 0;
    }
    const auto value = tsl::parse_strict_json(text, JsonDialect::OwnFilesWithBytes);
    if (!value) {
        return 0;
    }
    if (auto specs = tsl::kb::parse_kb_source_specs(*value)) {
        for (const auto& spec : *specs) {
            round_trip(spec);
        }
    }
    if (auto spec = tsl::kb::parse_kb_source_spec(*value)) {
        round_trip(*spec);
    }
    return 0;
}
