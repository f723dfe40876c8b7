/*
 * Checks event names against the allowed character set and words the refusal, quoting only a short
 * prefix of the name.
 */
#include "app/app_handle.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

namespace tsl::app {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        // Explicit ASCII ranges keep the locale out of it: "app:é" is refused at its first
        // non-ASCII byte.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') {
            return false;
        }
    }
    return true;
}

Error invalid_event_name(std::string_view name) {
    return Error(fmt::format(
        "invalid event name \"{}\": only letters, digits, '-', '/', ':' and '_' are allowed",
        short_prefix(name)));
}

}  // namespace tsl::app
