#pragma once
// Copies a string returned by a speech runtime into owned text. Pure.
#include "common/error.h"

#include <string>
#include <string_view>

namespace tsl::stt {

/// The bytes up to the NUL, unchanged; a null address fails with "{label} pointer is null" and
/// bytes that are not UTF-8 with "{label} is not valid UTF-8".
Result<std::string> read_runtime_string(const char* text, std::string_view label);

}  // namespace tsl::stt
