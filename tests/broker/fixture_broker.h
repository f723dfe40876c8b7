#pragma once
// Fixture brokers for the start tests: small shell scripts written at run time under the broker's
// file name, standing in for a broker that is ready, fails, or stays silent.
#include "support/process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::test {

/// Writes `body` as an executable "/bin/sh" script at `dir`/broker/Tessaline.Backend.exe and
/// returns its path.
std::filesystem::path write_fixture_broker(const TempDir& dir, std::string_view body);

/// The stand-in broker built beside the executable.
std::filesystem::path built_broker();

/// Whether a process with this id still exists (not reaped).
bool process_exists(int pid);

/// A bundled broker's page address without its query "?token=" and its fragment "#proof=" (32
/// lower-case hexadecimal digits each); none when it does not end with them.
std::optional<std::string> without_token(const std::optional<std::string>& url);

/// The token's 32 digits of a bundled broker's page address, "" when there are none.
std::string token_of(const std::optional<std::string>& url);

/// The proof key's 32 digits of a bundled broker's page address, "" when there are none.
std::string proof_key_of(const std::optional<std::string>& url);

}  // namespace tsl::test
