#pragma once
// How knowledge-base code compares, shows and resolves paths on this platform. Pure functions
// apart from `canonical_path`, which asks the file system.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace tsl::kb {

/// The comparison key of a path as written: trimmed and without trailing "/". File systems here
/// are case-sensitive, so letter case is kept. The root "/" keeps its single slash.
std::string normalize_path_key(std::string_view path);

/// The path as shown to the user and the page: unchanged, with bytes that are not UTF-8
/// replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

/// The absolute path with every link resolved; fails with the system error (for example
/// `errc::no_such_file_or_directory`) when some part does not exist.
tl::expected<std::filesystem::path, std::error_code> canonical_path(const std::string& path);

/// True when `path` equals `folder` or lies below it (both canonical).
bool is_same_or_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Full Unicode lower-casing of UTF-8 text; bytes that are not UTF-8 are lower-cased as ASCII.
std::string to_lower_unicode(std::string_view text);

}  // namespace tsl::kb
