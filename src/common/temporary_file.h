#pragma once
// A fresh file created beside a target (exclusive, without following a link, mode 0600), written
// and then renamed over the target. Two names: the files the program keeps use "<target>.tmp",
// where a stale file or a link left by an earlier write is removed first (never followed); an
// output the user names uses a name nobody else holds, "<target>.<16 hex>.tmp", and nothing
// beside it is removed. Unless it was renamed, the file is removed when the object ends.
// Thread-compatible: one writer per object.
#include "common/error.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tsl {

class TemporaryFile {
public:
    /// Creates "<target>.<16 hex>.tmp" in the target's folder (which must exist). Fails with the
    /// system's text.
    static Result<TemporaryFile> create_beside(const std::filesystem::path& target);
    /// Creates "<target>.tmp" (fixed_temporary_path) after removing whatever is at that name.
    /// Fails with the system's text (a folder there is not removed: "File exists").
    static Result<TemporaryFile> create_fixed_beside(const std::filesystem::path& target);
    /// Creates exactly `path`, exclusive and without following a link: fails with the system's
    /// text ("File exists") when anything, a link included, is at that name.
    static Result<TemporaryFile> create_exclusive(std::filesystem::path path);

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

/// "<target>.tmp": the temporary file of a file the program keeps.
std::filesystem::path fixed_temporary_path(const std::filesystem::path& target);

/// Removes the "<target>.<16 hex>.tmp" files that writes of `target` under unique names left
/// behind when they were stopped; any other file is left alone. Only while no other process can
/// be writing `target`.
void remove_abandoned_unique_temporaries(const std::filesystem::path& target);

/// Whether anything is at "<target>.tmp" or at a "<target>.<16 hex>.tmp" name.
bool has_temporaries_beside(const std::filesystem::path& target);

/// Whether `found` is "<name>.<`hex_digits` lower-case hexadecimal digits><suffix>", the shape of
/// the uniquely named files made beside `name`.
bool is_unique_sibling_name(std::string_view found, std::string_view name, std::size_t hex_digits,
                            std::string_view suffix);

}  // namespace tsl
