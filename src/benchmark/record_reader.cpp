/*
 * Turns JSON values from an ExchangeCursor into typed fields, stopping at the first error.
 * read_record peeks at the next value and picks the object or array form; both run the FieldSpec
 * readers, which lead back to the read_value overloads here. Those overloads peek at the kind
 * before consuming anything, so a mismatch can be described from the value itself. A failed record
 * may leave its earlier fields already filled, so its target is only usable after success.
 */
#include "benchmark/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace tsl::benchmark {
namespace {

// Describing the value can itself fail, and that error then takes the place of the type mismatch.
// The bare tl::unexpected return type lets both Status and Result functions return this directly.
tl::unexpected<Error> invalid_type(ExchangeCursor& in, std::string_view expected) {
    auto described = in.describe_value();
    if (!described) {
        return tl::unexpected(std::move(described).error());
    }
    return fail(in.error_here(fmt::format("invalid type: {}, expected {}", *described, expected)));
}

// A JSON integer within [0, maximum]; `expected` names the kind ("u64", "u32").
Result<std::uint64_t> read_unsigned(ExchangeCursor& in, std::uint64_t maximum,
                                    std::string_view expected) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::Number) {
        return invalid_type(in, expected);
    }
    auto number = in.read_number();
    if (!number) {
        return tl::unexpected(std::move(number).error());
    }
    // A number not marked as an integer is refused rather than rounded or truncated.
    if (!number->integer) {
        return fail(in.error_here(
            fmt::format("invalid type: floating point `{}`, expected {}", number->text, expected)));
    }
    std::uint64_t value = 0;
    const char* begin = number->text.data();
    const char* end = begin + number->text.size();
    // "-0" is zero, not a negative number.
    const auto parsed = std::from_chars(number->negative ? begin + 1 : begin, end, value);
    // Four ways to fail: too large for 64 bits, leftover characters, above the caller's maximum,
    // or negative. For u32, 4294967296 parses but exceeds the maximum; "-5" parses as 5 without
    // its sign and is then refused because it is not zero.
    if (parsed.ec != std::errc() || parsed.ptr != end || value > maximum ||
        (number->negative && value != 0)) {
        return fail(in.error_here(
            fmt::format("invalid value: integer `{}`, expected {}", number->text, expected)));
    }
    return value;
}

// Whether a number that does not fit a double is too large (rather than too small): the sign of
// its decimal exponent, from the position of its first significant digit and its exponent.
bool decimal_exponent_is_positive(std::string_view text) {
    // Power of ten of the first significant digit, before the written exponent is added. For
    // "0.001e5" the fraction gives -3 and the exponent raises it to 2, so the result is true.
    std::int64_t magnitude = 0;
    std::size_t i = text.starts_with('-') ? 1 : 0;
    std::int64_t integer_digits = 0;
    bool significant = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Counting starts at the first non-zero digit, so "250" has three integer digits and
        // magnitude 2, while a lone "0" has none and leaves the search to the fraction.
        significant = significant || text[i] != '0';
        integer_digits += significant ? 1 : 0;
    }
    if (significant) {
        magnitude = integer_digits - 1;
    } else if (i < text.size() && text[i] == '.') {
        std::int64_t position = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Moves before the test because the first digit after the point stands for 10 to the
            // power -1.
            --position;
            if (text[i] != '0') {
                magnitude = position;
                break;
            }
        }
    }
    const auto e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::int64_t exponent = 0;
        bool negative = false;
        std::size_t j = e + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negative = text[j] == '-';
            ++j;
        }
        for (; j < text.size(); ++j) {
            // The cap keeps an exponent of any length from overflowing: the largest intermediate
            // value is about 10'000'000'009, well within 64 bits. The loop expects nothing but
            // digits up to the end of the text.
            exponent = std::min<std::int64_t>(exponent * 10 + (text[j] - '0'), 1'000'000'000);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}

// Whether the next value is null; consumes it when it is.
Result<bool> take_null(ExchangeCursor& in) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::Null) {
        return false;
    }
    if (auto ok = in.read_null(); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    return true;
}

// Null clears the optional; anything else is read by the plain overload for T. The value goes into
// a local first, so a failed read leaves `out` as it was.
template <class T>
Status read_optional(ExchangeCursor& in, std::optional<T>& out) {
    auto null = take_null(in);
    if (!null) {
        return tl::unexpected(std::move(null).error());
    }
    if (*null) {
        out.reset();
        return {};
    }
    T value{};
    if (auto ok = read_value(in, value); !ok) {
        return ok;
    }
    out = std::move(value);
    return {};
}

// Keys may come in any order. Each is looked up by a linear search over `fields`, and `seen` runs
// parallel to that list, so the index found serves both.
Status read_object_form(ExchangeCursor& in, const RecordRules& rules,
                        std::span<const FieldSpec> fields) {
    std::vector<bool> seen(fields.size(), false);
    auto read_member = [&](const std::string& key) -> Status {
        std::size_t index = 0;
        while (index < fields.size() && fields[index].key != key) {
            ++index;
        }
        if (index == fields.size()) {
            if (rules.refuse_unknown) {
                std::vector<std::string_view> names;
                for (const auto& f : fields) {
                    names.push_back(f.key);
                }
                return fail(in.error_at_key(
                    fmt::format("unknown field `{}`, expected {}", key, expected_names(names))));
            }
            // The unknown key's value must still be consumed, or the cursor would stand on it when
            // the next member is due. Such keys are not recorded, so repeating one is no error.
            return in.skip_value();
        }
        // Checked before the reader runs, so a second value never overwrites the first.
        if (seen[index]) {
            return fail(in.error_at_key(fmt::format("duplicate field `{}`", key)));
        }
        seen[index] = true;
        return fields[index].read(in);
    };
    if (auto ok = in.read_object(read_member); !ok) {
        return ok;
    }
    // Runs only once the whole object has been read, so an unknown or duplicate key is reported
    // ahead of a missing one. Among several missing keys, the first in `fields` order is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].required) {
            return fail(in.error_here(fmt::format("missing field `{}`", fields[i].key)));
        }
    }
    return {};
}

// Values are matched to `fields` purely by position, so reordering the specs changes what an array
// means. The `required` flag plays no part here; only the minimum length decides what may be left
// out.
Status read_array_form(ExchangeCursor& in, const RecordRules& rules,
                       std::span<const FieldSpec> fields) {
    if (auto ok = in.begin_array(); !ok) {
        return ok;
    }
    const std::size_t minimum =
        rules.min_array_length == 0 ? fields.size() : rules.min_array_length;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = in.next_element();
        if (!more) {
            return tl::unexpected(std::move(more).error());
        }
        if (!*more) {
            // `i` equals the number of elements read so far. With five fields and a minimum of
            // three, an array of three or four values succeeds and the remaining targets keep what
            // they held, while two values fail with "invalid length 2".
            if (i < minimum) {
                return fail(
                    in.error_here(fmt::format("invalid length {}, expected {} with {} elements", i,
                                              rules.name, fields.size())));
            }
            return {};
        }
        if (auto ok = fields[i].read(in); !ok) {
            return ok;
        }
    }
    // The loop stops after the last field without having seen the array end, so one more step is
    // needed to find it and to refuse surplus elements.
    auto more = in.next_element();
    if (!more) {
        return tl::unexpected(std::move(more).error());
    }
    if (*more) {
        return fail(in.error_here("trailing characters"));
    }
    return {};
}

}  // namespace

// Keeps the caller's order, so messages list names as the specs declare them. Two names are joined
// by "or" without the "one of" prefix; an empty list gives "nothing".
std::string expected_names(std::span<const std::string_view> names) {
    if (names.empty()) {
        return "nothing";
    }
    if (names.size() == 1) {
        return fmt::format("`{}`", names[0]);
    }
    if (names.size() == 2) {
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
    return out;
}

// Object and array are the only accepted forms; null is a type mismatch too, reported with
// `rules.name` as the expected kind.
Status read_record(ExchangeCursor& in, const RecordRules& rules,
                   std::span<const FieldSpec> fields) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind == JsonKind::Object) {
        return read_object_form(in, rules, fields);
    }
    if (*kind == JsonKind::Array) {
        return read_array_form(in, rules, fields);
    }
    return invalid_type(in, rules.name);
}

// The index refers to the order of `names`, so a caller mapping it to an enum must keep both in
// step. If a name were listed twice, the first position would be returned.
Result<std::size_t> read_variant(ExchangeCursor& in, std::span<const std::string_view> names) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::String) {
        return invalid_type(in, "a string");
    }
    auto text = in.read_string();
    if (!text) {
        return tl::unexpected(std::move(text).error());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *text) {
            return i;
        }
    }
    return fail(in.error_here(
        fmt::format("unknown variant `{}`, expected {}", *text, expected_names(names))));
}

// As in the other scalar readers, `out` is assigned only after success.
Status read_value(ExchangeCursor& in, std::uint64_t& out) {
    auto value = read_unsigned(in, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!value) {
        return tl::unexpected(std::move(value).error());
    }
    out = *value;
    return {};
}

Status read_value(ExchangeCursor& in, std::uint32_t& out) {
    auto value = read_unsigned(in, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) {
        return tl::unexpected(std::move(value).error());
    }
    // Lossless, because read_unsigned has already refused anything above the 32-bit maximum.
    out = static_cast<std::uint32_t>(*value);
    return {};
}

// Integers are accepted as well, so `3` reads as 3.0. Unlike the count readers, the text is parsed
// with its minus sign, which from_chars handles for doubles.
Status read_value(ExchangeCursor& in, double& out) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::Number) {
        return invalid_type(in, "f64");
    }
    auto number = in.read_number();
    if (!number) {
        return tl::unexpected(std::move(number).error());
    }
    const char* begin = number->text.data();
    const char* end = begin + number->text.size();
    double value = 0.0;
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero of the right sign, as every JSON reader does; overflow has no
        // finite value. Out of range means a decimal exponent beyond about 308, so its sign
        // tells which.
        const bool overflow = decimal_exponent_is_positive(number->text);
        if (overflow) {
            return fail(in.error_here("number out of range"));
        }
        out = number->negative ? -0.0 : 0.0;
        return {};
    }
    // from_chars stops quietly at the first character it cannot use, so the end pointer has to be
    // compared to make sure the whole text was taken.
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        return fail(in.error_here("invalid number"));
    }
    out = value;
    return {};
}

Status read_value(ExchangeCursor& in, bool& out) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::Boolean) {
        return invalid_type(in, "a boolean");
    }
    auto value = in.read_bool();
    if (!value) {
        return tl::unexpected(std::move(value).error());
    }
    out = *value;
    return {};
}

Status read_value(ExchangeCursor& in, std::string& out) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    if (*kind != JsonKind::String) {
        return invalid_type(in, "a string");
    }
    auto value = in.read_string();
    if (!value) {
        return tl::unexpected(std::move(value).error());
    }
    out = std::move(*value);
    return {};
}

// These overloads expose read_optional, whose template is local to this file, to the header's
// `field` helper. An optional of another type needs its own overload here and a declaration in the
// header.
Status read_value(ExchangeCursor& in, std::optional<std::uint64_t>& out) {
    return read_optional(in, out);
}
Status read_value(ExchangeCursor& in, std::optional<double>& out) {
    return read_optional(in, out);
}
Status read_value(ExchangeCursor& in, std::optional<bool>& out) {
    return read_optional(in, out);
}
Status read_value(ExchangeCursor& in, std::optional<std::string>& out) {
    return read_optional(in, out);
}

}  // namespace tsl::benchmark
