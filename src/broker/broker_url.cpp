/*
 * Derives the page's socket addresses by editing the start and end of the text; nothing is
 * resolved or connected to.
 */
#include "broker/broker_url.h"

#include "common/text.h"

namespace tsl::broker {

std::string normalize_broker_url(std::string_view url) {
    std::string_view text = trim(url);
    // Dropped before the suffix is added, so "host//" ends as "host/ws".
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    std::string out;
    if (text.starts_with("https://")) {
        out = "wss://" + std::string(text.substr(8));
    } else if (text.starts_with("http://")) {
        out = "ws://" + std::string(text.substr(7));
    } else {
        out = std::string(text);
    }
    return out + "/ws";
}

std::string broker_page_url(std::string_view normalized_url, std::string_view token,
                            std::string_view proof_key) {
    // The query has to come first: whatever follows "#" belongs to the fragment.
    return std::string(normalized_url) + "?token=" + std::string(token) +
           "#proof=" + std::string(proof_key);
}

std::optional<std::string> external_broker_url(std::string_view value) {
    const std::string_view text = trim(value);
    if (text.empty()) {
        return std::nullopt;
    }
    // Socket addresses bypass `normalize_broker_url`, which would add a second "/ws" to one that
    // already ends so.
    if (text.starts_with("http://") || text.starts_with("https://")) {
        return normalize_broker_url(text);
    }
    return std::string(text);
}

}  // namespace tsl::broker
