#include "benchmark/private_output.h"

#include "benchmark/reference_manifest.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tsl::benchmark {

Result<std::filesystem::path> resolve_private_output(const std::filesystem::path& folder,
                                                     const std::string& output) {
    // "out/" and "out/." name the folder "out", as they do for the shell.
    std::string trimmed = output;
    while (trimmed.size() > 1 && (trimmed.ends_with('/') || trimmed.ends_with("/."))) {
        trimmed.erase(trimmed.size() - (trimmed.ends_with('/') ? 1 : 2));
    }
    const std::filesystem::path typed(trimmed);
    std::filesystem::path parent = typed.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    std::error_code code;
    const auto canonical_parent = std::filesystem::canonical(parent, code);
    if (code) {
        return fail(Error(code.message())
                        .context(fmt::format("resolving private output parent '{}'", output)));
    }
    const auto name = typed.filename();
    if (name.empty() || name == "." || name == "..") {
        return fail(fmt::format("private output path has no final component: '{}'", output));
    }
    auto resolved = canonical_parent / name;
    // An existing final component may be a link: what counts is where it leads. A dangling one
    // stays as it is and is then refused by the no-follow open or the folder creation.
    if (std::filesystem::exists(resolved, code)) {
        auto target = std::filesystem::canonical(resolved, code);
        if (code) {
            return fail(Error(code.message())
                            .context(fmt::format("resolving private output parent '{}'", output)));
        }
        resolved = std::move(target);
    }
    if (!is_same_or_below(resolved, folder)) {
        return fail(fmt::format("private benchmark output must stay below '{}'", folder.string()));
    }
    return resolved;
}

Status write_private_file(const std::filesystem::path& path, std::string_view text) {
    // The text goes to a fresh sibling first, opened without following a link, and is then
    // renamed over the target: a link placed at either name is replaced, never written through.
    auto tmp = path;
    tmp += ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        return fail(std::strerror(errno));
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    std::size_t written = 0;
    int failure = 0;
    while (written < text.size() && failure == 0) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR) {
            failure = errno;
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(tmp.c_str());
        return fail(std::strerror(failure));
    }
    return {};
}

}  // namespace tsl::benchmark
