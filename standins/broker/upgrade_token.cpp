/*
 * Checks the token at both ends: read_upgrade_token validates the configured value, and
 * upgrade_token_matches looks for it in a request target. The query is compared as raw text
 * without percent-decoding, which works because the accepted characters need no escaping.
 */
#include "upgrade_token.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

namespace tsl::standin {
namespace {

bool is_token_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
}

}  // namespace

Result<std::optional<std::string>> read_upgrade_token(std::string_view variable,
                                                      const std::optional<std::string>& value) {
    // Unset is a success without a token, while set but empty is an error.
    if (!value) {
        return std::optional<std::string>();
    }
    if (value->empty()) {
        return fail(fmt::format("{} is set but empty", variable));
    }
    for (const char c : *value) {
        if (!is_token_character(c)) {
            return fail(fmt::format("{} must hold only letters, digits, '-' or '_'", variable));
        }
    }
    return std::optional<std::string>(*value);
}

bool upgrade_token_matches(std::string_view target, std::string_view expected) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return false;
    }
    std::string_view query = target.substr(question + 1);
    // Cuts off a fragment so it cannot become part of the last value; without a '#', find gives
    // npos and the query stays whole.
    query = query.substr(0, query.find('#'));
    std::optional<std::string_view> given;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto equals = pair.find('=');
        // A bare "token" has no '=', so substr keeps the whole pair and it still reaches the check
        // below.
        if (pair.substr(0, equals) != "token") {
            continue;
        }
        if (given || equals == std::string_view::npos) {
            return false;  // a second token, or one without a value
        }
        given = pair.substr(equals + 1);
    }
    // The length is not secret (the application always makes 32 hexadecimal digits).
    return given && given->size() == expected.size() &&
           CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

}  // namespace tsl::standin
