/*
 * Extends an error text by one line from the child's recent error output. The line is picked by
 * searching from the newest back, then trimmed and shortened at a character boundary before it is
 * appended.
 */
#include "broker/telling_line.h"

#include "common/text.h"

#include <fmt/format.h>

namespace tsl::broker {
namespace {

constexpr std::size_t kCutCharacters = 180;
// With the last blank at index 170, the 170 characters before it are kept. With it at index 60,
// too much would be lost, so all 180 stay.
constexpr std::size_t kMinimumBeforeBlank = 121;

bool is_stack_frame(std::string_view trimmed) {
    return trimmed.starts_with("at ") || trimmed.starts_with("--- End of stack trace");
}

bool is_continuation_byte(char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them makes the two bytes C3 A9
    // count as one character.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> pick_telling_line(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view trimmed = trim(*it);
        if (!trimmed.empty() && !is_stack_frame(trimmed)) {
            return *it;
        }
    }
    // Reached only when the lines hold nothing but blanks and stack frames; a frame is still
    // better than no line.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!trim(*it).empty()) {
            return *it;
        }
    }
    return std::nullopt;
}

std::string cut_telling_line(std::string_view line) {
    const std::string_view trimmed = trim(line);
    // Byte offset of each character boundary, counted in code points.
    std::size_t characters = 0;
    std::size_t cut_bytes = trimmed.size();
    std::size_t last_blank_chars = 0;
    std::size_t last_blank_bytes = std::string_view::npos;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (is_continuation_byte(trimmed[i])) {
            continue;
        }
        // Tested before counting, so the cut lies at the start of character 181 and splits none.
        // Exactly 180 characters leave cut_bytes at the full size.
        if (characters == kCutCharacters) {
            cut_bytes = i;
            break;
        }
        if (trimmed[i] == ' ') {
            last_blank_chars = characters;
            last_blank_bytes = i;
        }
        ++characters;
    }
    if (cut_bytes == trimmed.size()) {
        return std::string(trimmed);  // at most 180 characters
    }
    std::string_view piece = trimmed.substr(0, cut_bytes);
    if (last_blank_bytes != std::string_view::npos && last_blank_chars >= kMinimumBeforeBlank) {
        piece = piece.substr(0, last_blank_bytes);
    }
    return fmt::format("{}...", piece);
}

std::string with_telling_line(std::string error, const std::vector<std::string>& lines) {
    const auto line = pick_telling_line(lines);
    if (!line) {
        return error;
    }
    return fmt::format("{}: {}", error, cut_telling_line(*line));
}

}  // namespace tsl::broker
