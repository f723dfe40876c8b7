#pragma once
// How the broker proves to the page that the application started it: the application hands it a
// proof key (TESSALINE_BROKER_PROOF_KEY, 32 lower-case hexadecimal digits for 128 bits) and the
// page, which has the same key, sends a fresh nonce in each session start; the "started" frame
// answers with the HMAC-SHA256 of the nonce's text under the key's 16 bytes, in lower-case
// hexadecimal. The key is never logged. Pure.
#include "common/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

/// The variable's value when it is a proof key, none when unset; fails naming the variable.
Result<std::optional<std::string>> read_proof_key(std::string_view variable,
                                                  const std::optional<std::string>& value);

/// 32 lower-case hexadecimal characters: the shape of a proof key and of a nonce.
bool is_hex128(std::string_view text);

/// The proof for `nonce` under `key` (a proof key as read_proof_key accepts it).
std::string session_proof(std::string_view key, std::string_view nonce);

}  // namespace tsl::standin
