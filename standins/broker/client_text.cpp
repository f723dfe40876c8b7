#include "client_text.h"

#include "common/text.h"

namespace tsl::standin {

std::string client_text(std::string_view text) {
    if (text.size() <= kClientTextBytes) {
        return escape_control_characters(text);
    }
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + utf8_sequence_at(text, end).length;
        if (next > kClientTextBytes) {
            break;
        }
        end = next;
    }
    return escape_control_characters(text.substr(0, end)) + "...";
}

}  // namespace tsl::standin
