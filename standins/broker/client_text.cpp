/*
 * Cuts before escaping, so the limit counts the client's raw bytes and the escaped result may be
 * longer.
 */
#include "client_text.h"

#include "common/text.h"
#include "common/text_prefix.h"

namespace tsl::standin {

std::string client_text(std::string_view text) {
    if (text.size() <= kClientTextBytes) {
        return escape_control_characters(text);
    }
    return escape_control_characters(utf8_prefix(text, kClientTextBytes)) + "...";
}

}  // namespace tsl::standin
