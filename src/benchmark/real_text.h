#pragma once
// How the benchmark's documents write a 64-bit real: the shortest digits that read back as the
// same value, in plain notation with at least one digit after the point for magnitudes from 1e-5
// up to (not including) 1e16, otherwise as d[.ddd]e±x; "null" for NaN and infinities. Pure
// function.
#include <string>

namespace tsl::benchmark {

/// 0.1 -> "0.1", 100 -> "100.0", 1e-7 -> "1e-7", 2e20 -> "2e+20", -0.0 -> "-0.0", NaN -> "null".
std::string real_json_text(double value);

}  // namespace tsl::benchmark
