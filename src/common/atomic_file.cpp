#include "common/atomic_file.h"

#include "common/temporary_file.h"

#include <system_error>

namespace tsl {

tl::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                               std::string_view text) {
    using Step = AtomicWriteFailure::Step;
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return tl::unexpected(AtomicWriteFailure{Step::CreateFolder, folder, ec.message()});
        }
    }
    auto file = TemporaryFile::create_beside(target);
    if (!file) {
        return tl::unexpected(
            AtomicWriteFailure{Step::WriteTemporary, target, file.error().message()});
    }
    auto written = file->write(text);
    if (written) {
        written = file->finish();
    }
    if (!written) {
        return tl::unexpected(
            AtomicWriteFailure{Step::WriteTemporary, file->path(), written.error().message()});
    }
    if (auto renamed = file->rename_over(target); !renamed) {
        return tl::unexpected(AtomicWriteFailure{Step::Replace, target, renamed.error().message()});
    }
    return {};
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view text) {
    auto replaced = replace_file_atomically(target, text);
    if (replaced) {
        return {};
    }
    const AtomicWriteFailure& failure = replaced.error();
    switch (failure.step) {
        case AtomicWriteFailure::Step::CreateFolder:
            return fail(Error(fmt::format("writing '{}'", target.string()))
                            .caused_by(fmt::format("creating folder '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::WriteTemporary:
            return fail(Error(fmt::format("writing '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::Replace:
            return fail(Error(fmt::format("replacing '{}'", failure.path.string()))
                            .caused_by(failure.reason));
    }
    return fail(failure.reason);
}

}  // namespace tsl
