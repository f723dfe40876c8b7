/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target as the
 * last step. Failures carry the step and path at which they arose, and write_file_atomically turns
 * these into an error chain with the outermost action first.
 */
#include "common/atomic_file.h"

#include "common/private_folder.h"
#include "common/temporary_file.h"

#include <system_error>

namespace tsl {

tl::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                               std::string_view text,
                                                               TemporaryName naming) {
    using Step = AtomicWriteFailure::Step;
    const auto folder = target.parent_path();
    // A bare name such as "a.txt" has no parent path; it lies in the current directory and there
    // is nothing to create.
    if (!folder.empty()) {
        if (auto made = create_private_folders(folder); !made) {
            return tl::unexpected(
                AtomicWriteFailure{Step::CreateFolder, folder, made.error().message()});
        }
    }
    const bool fixed = naming == TemporaryName::Fixed;
    auto file =
        fixed ? TemporaryFile::create_fixed_beside(target) : TemporaryFile::create_beside(target);
    if (!file) {
        // No file object exists to ask for its path. The fixed name can be computed; for a unique
        // name the target stands in.
        return tl::unexpected(AtomicWriteFailure{Step::WriteTemporary,
                                                 fixed ? fixed_temporary_path(target) : target,
                                                 file.error().message()});
    }
    auto written = file->write(text);
    // finish runs only after a complete write, and the first error of the two is the one reported.
    if (written) {
        written = file->finish();
    }
    if (!written) {
        return tl::unexpected(
            AtomicWriteFailure{Step::WriteTemporary, file->path(), written.error().message()});
    }
    // Until this point the target has not been touched, so the returns above leave its old content
    // in place.
    if (auto renamed = file->rename_over(target); !renamed) {
        return tl::unexpected(AtomicWriteFailure{Step::Replace, target, renamed.error().message()});
    }
    return {};
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             TemporaryName naming) {
    auto replaced = replace_file_atomically(target, text, naming);
    if (replaced) {
        return {};
    }
    const AtomicWriteFailure& failure = replaced.error();
    switch (failure.step) {
        case AtomicWriteFailure::Step::CreateFolder:
            // Gives for example "writing 'a/b'", then "creating folder 'a'", then the system's
            // reason.
            return fail(Error(fmt::format("writing '{}'", target.string()))
                            .caused_by(fmt::format("creating folder '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::Lock:
            return fail(Error(fmt::format("writing '{}'", target.string()))
                            .caused_by(fmt::format("locking '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::WriteTemporary:
            return fail(Error(fmt::format("writing '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::Replace:
            return fail(Error(fmt::format("replacing '{}'", failure.path.string()))
                            .caused_by(failure.reason));
    }
    // Reached only if step holds none of the enumerators; it gives that path a return value too.
    return fail(failure.reason);
}

}  // namespace tsl
