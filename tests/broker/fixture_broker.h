#pragma once
// Fixture brokers for the start tests: small shell scripts written at run time under the broker's
// file name, standing in for a broker that is ready, fails, or stays silent.
#include "support/process.h"

#include <filesystem>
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

}  // namespace tsl::test
