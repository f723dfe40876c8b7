#pragma once
// What is derived from a reference set stays below its folder: output paths are resolved there
// (links included, the final component's too), and files are written without following a link.
// Reads and writes the file system; no shared state.
#include "common/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tsl::benchmark {

/// The absolute path to write for `output` (as typed): its parent made canonical, its final
/// component resolved too when it already exists; the result must be `folder` or below it.
Result<std::filesystem::path> resolve_private_output(const std::filesystem::path& folder,
                                                     const std::string& output);

/// resolve_private_output for a file to be written: an existing folder there is refused
/// ("private output '{}' is a folder, not a file"), so nothing is written beside the folder.
Result<std::filesystem::path> resolve_private_file_output(const std::filesystem::path& folder,
                                                          const std::string& output);

/// Creates or replaces the file with `text` atomically (a fresh, uniquely named sibling opened
/// exclusively with mode 0600 and without following a link, then renamed over it); a link at
/// `path` is replaced, not followed. Fails with the system's text.
Status write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tsl::benchmark
