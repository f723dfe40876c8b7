/*
 * Decides where output may be written and writes it through a temporary file.
 * resolve_private_output turns the typed path into a resolved one and refuses it outside the
 * folder; the file variant adds a check against existing folders. write_private_file does no
 * confinement check itself, so it relies on being given a path that was resolved first.
 */
#include "benchmark/private_output.h"

#include "benchmark/reference_manifest.h"
#include "common/temporary_file.h"

#include <fmt/format.h>

#include <system_error>

namespace tsl::benchmark {

Result<std::filesystem::path> resolve_private_output(const std::filesystem::path& folder,
                                                     const std::string& output) {
    // "out/" and "out/." name the folder "out", as they do for the shell.
    std::string trimmed = output;
    // A lone "/" is kept by the size test. "out/./" loses "/" and then "/.", leaving "out".
    while (trimmed.size() > 1 && (trimmed.ends_with('/') || trimmed.ends_with("/."))) {
        trimmed.erase(trimmed.size() - (trimmed.ends_with('/') ? 1 : 2));
    }
    const std::filesystem::path typed(trimmed);
    std::filesystem::path parent = typed.parent_path();
    // A bare file name has no parent part, and canonical fails on an empty path; "." stands for
    // the current folder.
    if (parent.empty()) {
        parent = ".";
    }
    std::error_code code;
    // canonical needs an existing path, so a missing parent folder is an error and is not created.
    const auto canonical_parent = std::filesystem::canonical(parent, code);
    if (code) {
        return fail(Error(code.message())
                        .context(fmt::format("resolving private output parent '{}'", output)));
    }
    const auto name = typed.filename();
    // Joined to the canonical parent, ".." would climb one level instead of naming something to
    // write.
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

Result<std::filesystem::path> resolve_private_file_output(const std::filesystem::path& folder,
                                                          const std::string& output) {
    auto resolved = resolve_private_output(folder, output);
    if (!resolved) {
        return resolved;
    }
    std::error_code code;
    // With an error code passed, a path that does not exist yet yields false, so a new file is
    // accepted.
    if (std::filesystem::is_directory(*resolved, code)) {
        return fail(fmt::format("private output '{}' is a folder, not a file", output));
    }
    return resolved;
}

Status write_private_file(const std::filesystem::path& path, std::string_view text) {
    auto file = TemporaryFile::create_beside(path);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    auto written = file->write(text);
    // Each step runs only if the one before succeeded. The rename comes last, so an incomplete
    // text never takes the place of the file at path.
    if (written) {
        written = file->finish();
    }
    if (written) {
        written = file->rename_over(path);
    }
    return written;
}

}  // namespace tsl::benchmark
