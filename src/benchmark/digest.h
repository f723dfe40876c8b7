#pragma once
// The "sha256:" form of a digest that ties reports and verdicts to their inputs. Pure function.
#include <string>
#include <string_view>

namespace tsl::benchmark {

/// "sha256:" and the 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256_tagged(std::string_view bytes);

}  // namespace tsl::benchmark
