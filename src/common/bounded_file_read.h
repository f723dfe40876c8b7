#pragma once
// Reads a whole file that comes from outside: opened without blocking (a named pipe or a device
// in its place never stalls the reader), accepted only when it is a regular file and read up to a
// bound in MiB (a link to an endless device never fills memory). Safe to call from any thread.
#include "common/error.h"
#include "common/input_bounds.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace tsl {

/// Why a file could not be read: the system's code (no_such_file_or_directory when it is missing,
/// is_a_directory for a folder, invalid_argument for anything else that is not a regular file,
/// file_too_large over the bound) and the text to show for it.
struct FileReadFailure {
    std::error_code code;
    std::string message;

    bool is_missing() const { return code == std::errc::no_such_file_or_directory; }
};

/// Reads the whole file at `path` of at most `max_mib` MiB. The texts are the system's for a
/// failed open or read, "'{path}' is a directory", "'{path}' is not a regular file" and
/// "'{path}' is larger than {n} MiB".
tl::expected<std::string, FileReadFailure> read_file_bytes(const std::filesystem::path& path,
                                                           std::uint32_t max_mib);

/// read_file_bytes with its text as the error.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::uint32_t max_mib = bounds::kOtherTextFileMiB);

}  // namespace tsl
