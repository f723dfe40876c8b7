#pragma once
// The export folder, created and opened once below the reference-set folder: every file is then
// written beneath that open folder, so a link planted in it (or in its place) while the export
// runs is never followed. Reads and writes the file system; move-only, one thread at a time.
#include "common/error.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tsl::benchmark {

class ExportFolder {
public:
    /// Creates `folder` (canonical, `set_folder` or below it) with its missing parents, each 0700,
    /// one component at a time beneath the open `set_folder`, no component a link, and opens it.
    /// Fails with "creating benchmark export folder '{}'" (`folder`) over the system's text.
    static Result<ExportFolder> create(const std::filesystem::path& set_folder,
                                       const std::filesystem::path& folder);

    ExportFolder(ExportFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
        other.fd_ = -1;
    }
    ExportFolder& operator=(ExportFolder&&) = delete;
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;
    ~ExportFolder();

    const std::filesystem::path& path() const { return path_; }

    /// Context texts for the failures of a file's creation and of its flush and rename; an empty
    /// one leaves the system's text alone.
    struct StepTexts {
        std::string creating;
        std::string finalizing;
    };

    /// Writes the file `name` through `write` (given the descriptor of a new, empty file): first
    /// as "<name>.tmp", created exclusively with mode 0600 and without following a link, then
    /// flushed and renamed over `name` (an entry there, a link too, is replaced, never followed).
    /// Whatever fails, the temporary file is removed. Errors: `write`'s own, else the system's
    /// text under the step's text.
    Status write_file(const std::string& name, const std::function<Status(int fd)>& write,
                      const StepTexts& texts = {});

private:
    ExportFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace tsl::benchmark
