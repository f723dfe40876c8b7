#pragma once
// Which of the broker's last standard error lines explains a failed start, and how it is cut to
// fit into the error text. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::broker {

/// From the newest line back, the first whose trimmed text is not empty and is no stack-trace
/// line ("at ..." or "--- End of stack trace"); else the newest non-empty line; else none.
/// `lines` is oldest first.
std::optional<std::string> pick_telling_line(const std::vector<std::string>& lines);

/// The trimmed line; one of more than 180 characters keeps its first 180, or only those before
/// their last blank when that leaves at least 121, and ends with "...". Characters are Unicode
/// code points of the UTF-8 text.
std::string cut_telling_line(std::string_view line);

/// "{error}: {cut telling line}", or `error` alone without a line.
std::string with_telling_line(std::string error, const std::vector<std::string>& lines);

}  // namespace tsl::broker
