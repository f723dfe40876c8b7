#pragma once
// Streaming JSON writer for every record that leaves the process: keys come out in the order the
// code writes them. Compact layout for page payloads, pretty layout (two-space indent) for the
// configuration files. Not thread-safe: one writer per document.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

class JsonWriter {
public:
    enum class Layout { Compact, Pretty };

    explicit JsonWriter(Layout layout = Layout::Compact) : layout_(layout) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& u64(std::uint64_t value);
    JsonWriter& i64(std::int64_t value);
    /// Fewest digits that read back as the same float; 0.0 for zero; null for NaN or infinity.
    JsonWriter& f32(float value);
    /// Fewest digits that read back as the same double; null for NaN or infinity.
    JsonWriter& f64(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    /// Inserts text that is already a complete JSON value.
    JsonWriter& raw(std::string_view json);

    template <class Body>
    JsonWriter& object(Body&& body) {
        begin_object();
        body();
        return end_object();
    }
    template <class Body>
    JsonWriter& array(Body&& body) {
        begin_array();
        body();
        return end_array();
    }
    /// Writes the value through `write` when present, null otherwise.
    template <class T, class Write>
    JsonWriter& optional(const std::optional<T>& value, Write&& write) {
        if (value) {
            write(*value);
            return *this;
        }
        return null();
    }
    /// The text as a string when present, null otherwise.
    JsonWriter& optional_string(const std::optional<std::string>& text);

    /// Whether a key or text so far held bytes outside well-formed UTF-8 (written as byte
    /// escapes): for documents whose readers take only UTF-8 text.
    bool wrote_byte_escapes() const { return wrote_byte_escapes_; }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent(std::size_t depth);

    Layout layout_;
    std::string out_;
    // One entry per open container: whether it already holds an element.
    std::vector<bool> has_elements_;
    bool after_key_ = false;
    bool wrote_byte_escapes_ = false;
};

/// Appends `text` as a JSON string literal: quotation mark, backslash and U+0000..U+001F escaped,
/// everything else copied as UTF-8.
void append_json_string(std::string& out, std::string_view text);

/// Shortest round-trip text of a float as JSON writes it ("0.0", "1.5", "1e-7"); "null" when not
/// finite.
std::string json_f32_text(float value);
std::string json_f64_text(double value);

}  // namespace tsl
