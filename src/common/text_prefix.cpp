/*
 * Shortens text to a byte limit without splitting a UTF-8 sequence, marking the cut with an
 * ellipsis.
 */
#include "common/text_prefix.h"

#include "common/text.h"

namespace tsl {

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + utf8_sequence_at(text, end).length;
        if (next > max_bytes) {
            break;
        }
        end = next;
    }
    return text.substr(0, end);
}

std::string short_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    // The ellipsis comes on top of max_bytes, adding three bytes in UTF-8.
    return std::string(utf8_prefix(text, max_bytes)) + "…";
}

}  // namespace tsl
