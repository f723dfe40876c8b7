#pragma once
// A fresh file created beside a target under a name nobody else holds ("<target>.<hex>.tmp",
// exclusive, without following a link, mode 0600), written and then renamed over the target.
// Unless it was renamed, the file is removed when the object ends; nothing else is ever removed
// or truncated. Thread-compatible: one writer per object.
#include "common/error.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tsl {

class TemporaryFile {
public:
    /// Creates the file in the target's folder (which must exist). Fails with the system's text.
    static Result<TemporaryFile> create_beside(const std::filesystem::path& target);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }

    /// Appends the bytes. Fails with the system's text.
    Status write(const void* data, std::size_t size);
    Status write(std::string_view text) { return write(text.data(), text.size()); }

    /// Flushes the file to disk and closes it. Fails with the system's text.
    Status finish();

    /// Renames the finished file over `target` and flushes the folder; afterwards the object owns
    /// nothing. Fails with the system's text (the file is then still removed at the end).
    Status rename_over(const std::filesystem::path& target);

private:
    TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
    bool owned_ = true;
};

}  // namespace tsl
