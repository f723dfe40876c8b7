#include "app/settings/settings_file.h"

#include "app/settings/settings_reader.h"
#include "app/settings/settings_writer.h"
#include "common/atomic_file.h"
#include "common/bounded_file_read.h"
#include "common/file_lock.h"
#include "common/log.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace tsl::app {
namespace {

// The one lock of every settings.json writer in this process (see the header).
std::mutex& settings_file_lock() {
    static std::mutex lock;
    return lock;
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

/// Keeps the damaged file as settings.json.unreadable. A hard link leaves settings.json in place
/// until the new file replaces it by rename, so a crash in between loses nothing; what cannot be
/// linked (a folder in the way) is moved aside instead.
Status keep_unreadable_file(const std::filesystem::path& settings_path) {
    struct stat found {};
    if (::lstat(settings_path.c_str(), &found) != 0) {
        // Nothing is there (a folder on the way is missing or is a file): the write reports it.
        return {};
    }
    const auto kept = unreadable_copy_path(settings_path);
    ::unlink(kept.c_str());
    if (::link(settings_path.c_str(), kept.c_str()) != 0 &&
        ::rename(settings_path.c_str(), kept.c_str()) != 0) {
        return fail(fmt::format("could not keep {} as {}: {}", settings_path.string(),
                                kept.string(), errno_text(errno)));
    }
    log::info("[app] settings.json could not be read; kept it as {} and saved a fresh one",
              kept.string());
    return {};
}

std::string write_failure_text(const AtomicWriteFailure& failure) {
    switch (failure.step) {
        case AtomicWriteFailure::Step::CreateFolder:
            return fmt::format("could not create {}: {}", failure.path.string(), failure.reason);
        case AtomicWriteFailure::Step::Lock:
            return fmt::format("could not lock {}: {}", failure.path.string(), failure.reason);
        case AtomicWriteFailure::Step::WriteTemporary:
            return fmt::format("could not write {}: {}", failure.path.string(), failure.reason);
        case AtomicWriteFailure::Step::Replace:
            return fmt::format("could not replace {}: {}", failure.path.string(), failure.reason);
    }
    return failure.reason;
}

/// The lock of the file for every process, taken inside this process's lock.
Result<FileLock> lock_settings_file(const std::filesystem::path& settings_path) {
    auto locked = FileLock::acquire(settings_path);
    if (!locked) {
        return fail(write_failure_text(locked.error()));
    }
    return std::move(*locked);
}

Status write_settings_locked(const FileLock& file_lock, const SettingsRecords& records,
                             bool current_file_unreadable) {
    auto text = settings_document_text(records);
    if (!text) {
        return tl::unexpected(std::move(text).error());
    }
    if (current_file_unreadable) {
        if (auto kept = keep_unreadable_file(file_lock.target()); !kept) {
            return kept;
        }
    }
    auto replaced = replace_locked_file(file_lock, *text);
    if (!replaced) {
        return fail(write_failure_text(replaced.error()));
    }
    return {};
}

}  // namespace

std::filesystem::path settings_path_in(const std::filesystem::path& config_folder) {
    return config_folder / kSettingsFileName;
}

std::filesystem::path unreadable_copy_path(const std::filesystem::path& settings_path) {
    auto kept = settings_path;
    kept += ".unreadable";
    return kept;
}

LoadedSettings load_settings(const std::filesystem::path& settings_path) {
    auto bytes = read_file_bytes(settings_path, bounds::kSettingsFileMiB);
    if (!bytes) {
        if (bytes.error().is_missing()) {
            return {};
        }
        return unreadable_settings_file(bytes.error().message);
    }
    return read_settings_text(*bytes);
}

Status save_settings(const std::filesystem::path& settings_path, const SettingsRecords& records) {
    std::lock_guard lock(settings_file_lock());
    auto file_lock = lock_settings_file(settings_path);
    if (!file_lock) {
        return tl::unexpected(std::move(file_lock).error());
    }
    return write_settings_locked(*file_lock, records, load_settings(settings_path).unreadable);
}

Status update_settings(const std::filesystem::path& settings_path,
                       const std::function<void(SettingsRecords&)>& change) {
    std::lock_guard lock(settings_file_lock());
    auto file_lock = lock_settings_file(settings_path);
    if (!file_lock) {
        return tl::unexpected(std::move(file_lock).error());
    }
    LoadedSettings loaded = load_settings(settings_path);
    change(loaded.records);
    return write_settings_locked(*file_lock, loaded.records, loaded.unreadable);
}

Status store_window_geometry(const std::filesystem::path& settings_path,
                             const WindowPreferences& window) {
    std::lock_guard lock(settings_file_lock());
    auto file_lock = lock_settings_file(settings_path);
    if (!file_lock) {
        return tl::unexpected(std::move(file_lock).error());
    }
    LoadedSettings loaded = load_settings(settings_path);
    if (loaded.unreadable) {
        return fail(
            "the settings file could not be read, so the window geometry was not written over it");
    }
    loaded.records.window = window;
    return write_settings_locked(*file_lock, loaded.records, false);
}

Status save_provider_preferences(const std::filesystem::path& settings_path,
                                 const ProviderPreferences& provider) {
    return update_settings(settings_path,
                           [&](SettingsRecords& records) { records.provider = provider; });
}

Status save_transcription_preferences(const std::filesystem::path& settings_path,
                                      const TranscriptionPreferences& transcription) {
    return update_settings(
        settings_path, [&](SettingsRecords& records) { records.transcription = transcription; });
}

}  // namespace tsl::app
