#pragma once
// Reading the benchmark's records from an ExchangeCursor: a record is an object whose keys are
// matched exactly (a known key given twice fails; an unknown one is skipped or, for the input
// files, refused) or an array holding its values by position. The value readers apply the formats'
// number rules: counts are integers only, reals any number, optional values also null. Pure
// functions over the cursor.
#include "benchmark/exchange_cursor.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

/// One key of a record: its name, whether an absent key fails the read, and how its value is
/// read into the record (an absent optional key keeps the record's default).
struct FieldSpec {
    std::string_view key;
    bool required = true;
    std::function<Status(ExchangeCursor&)> read;
};

struct RecordRules {
    /// "struct BenchmarkReport": the record as expectations name it.
    std::string_view name;
    /// How many values an array form must hold at least; every field when 0.
    std::size_t min_array_length = 0;
    /// Input files refuse keys they do not know; run reports skip them.
    bool refuse_unknown = false;
};

Status read_record(ExchangeCursor& in, const RecordRules& rules, std::span<const FieldSpec> fields);

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the allowed names of an expectation.
std::string expected_names(std::span<const std::string_view> names);

/// One of `names` (exactly, with case), as its index.
Result<std::size_t> read_variant(ExchangeCursor& in, std::span<const std::string_view> names);

Status read_value(ExchangeCursor& in, std::uint64_t& out);
Status read_value(ExchangeCursor& in, std::uint32_t& out);
Status read_value(ExchangeCursor& in, double& out);
Status read_value(ExchangeCursor& in, bool& out);
Status read_value(ExchangeCursor& in, std::string& out);
Status read_value(ExchangeCursor& in, std::optional<std::uint64_t>& out);
Status read_value(ExchangeCursor& in, std::optional<double>& out);
Status read_value(ExchangeCursor& in, std::optional<bool>& out);
Status read_value(ExchangeCursor& in, std::optional<std::string>& out);

/// A JSON array of values of one kind.
template <class T>
Status read_value(ExchangeCursor& in, std::vector<T>& out) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::Array) {
        auto described = in.describe_value();
        if (!described) {
            return tl::unexpected(std::move(described).error());
        }
        return fail(
            in.error_here(fmt::format("invalid type: {}, expected a sequence", *described)));
    }
    out.clear();
    return in.read_array([&] { return read_value(in, out.emplace_back()); });
}

/// The key bound to `target`, read with its kind's read_value.
template <class T>
FieldSpec field(std::string_view key, T& target, bool required = true) {
    return FieldSpec{key, required,
                     [&target](ExchangeCursor& in) { return read_value(in, target); }};
}

/// Reads one whole document holding a single record: the value, then only white space.
template <class T>
Result<T> read_document(std::string_view bytes) {
    ExchangeCursor in(bytes);
    T out{};
    if (auto ok = read_value(in, out); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    if (auto ok = in.expect_end(); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    return out;
}

}  // namespace tsl::benchmark
