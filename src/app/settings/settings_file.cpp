/*
 * Reads settings.json and replaces it as a whole. Each writer takes the process mutex, then the
 * file lock, reads the current file under both, and hands the complete records to one shared write
 * step. Loading by itself takes no lock. An unreadable file is set aside before a fresh one
 * replaces it, except for window geometry, which is then refused.
 */
#include "app/settings/settings_file.h"

#include "app/settings/settings_reader.h"
#include "app/settings/settings_writer.h"
#include "common/atomic_file.h"
#include "common/bounded_file_read.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "common/unreadable_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace tsl::app {
namespace {

// The one lock of every settings.json writer in this process (see the header).
std::mutex& settings_file_lock() {
    static std::mutex lock;
    return lock;
}

/// This process's lock, then the file's lock of every process, each waited for up to `wait`.
struct SettingsLocks {
    // Members are destroyed in reverse order, so the file lock is released before the process
    // mutex.
    std::unique_lock<std::mutex> process;
    FileLock file;
};

/// Takes `lock` by tries until `deadline`, with pauses that grow from 1 ms to 20 ms: a save holds
/// it for milliseconds. (Tries rather than a timed mutex, whose timed wait ThreadSanitizer does not
/// follow.)
bool lock_until(std::unique_lock<std::mutex>& lock,
                std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    // The lock is tried before the clock is checked, so even a zero wait gets one attempt.
    while (!lock.try_lock()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // The sleep is cut to the time left, so the last try comes close to the deadline. The
        // pauses run 1, 2, 4, 8, 16, then 20 ms.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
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
    // Reached only for a step value outside the listed ones.
    return failure.reason;
}

Result<SettingsLocks> lock_settings_file(const std::filesystem::path& settings_path,
                                         std::chrono::milliseconds wait) {
    // One deadline covers both locks: with a wait of 500 ms, a mutex obtained after 200 ms leaves
    // about 300 ms for the file lock.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock process(settings_file_lock(), std::defer_lock);
    if (!lock_until(process, deadline)) {
        return fail(fmt::format("could not save {}: another save of it is still running",
                                settings_path.string()));
    }
    auto locked = FileLock::acquire(settings_path, lock_wait_left(deadline));
    if (!locked) {
        return fail(write_failure_text(locked.error()));
    }
    return SettingsLocks{std::move(process), std::move(*locked)};
}

// Call only with both locks held, and with the unreadable flag taken from a load made under them.
// The text is built first, so records that cannot be written out leave the disk untouched.
Status write_settings_locked(const FileLock& file_lock, const SettingsRecords& records,
                             bool current_file_unreadable) {
    auto text = settings_document_text(records);
    if (!text) {
        return tl::unexpected(std::move(text).error());
    }
    std::optional<std::filesystem::path> kept;
    if (current_file_unreadable) {
        // Must come before the replacement, which would destroy the unreadable content. If the
        // copy cannot be kept, the save stops here.
        auto keeping = keep_unreadable_file(file_lock.target());
        if (!keeping) {
            return tl::unexpected(std::move(keeping).error());
        }
        kept = std::move(*keeping);
    }
    auto replaced = replace_locked_file(file_lock, *text);
    if (!replaced) {
        const std::string failure = write_failure_text(replaced.error());
        // Logged as well as returned, because the returned text does not say where the old content
        // went.
        if (kept) {
            log::info(
                "[app] settings.json could not be read; kept it as {}, but the fresh one "
                "was not saved: {}",
                kept->string(), failure);
        }
        return fail(failure);
    }
    if (kept) {
        log::info("[app] settings.json could not be read; kept it as {} and saved a fresh one",
                  kept->string());
    }
    return {};
}

}  // namespace

std::filesystem::path settings_path_in(const std::filesystem::path& config_folder) {
    return config_folder / kSettingsFileName;
}

LoadedSettings load_settings(const std::filesystem::path& settings_path) {
    auto bytes = read_file_bytes(settings_path, bounds::kSettingsFileMiB);
    if (!bytes) {
        // A missing file is the normal first run and gives default settings; other read failures
        // are passed on as an unreadable file with their message.
        if (bytes.error().is_missing()) {
            return {};
        }
        return unreadable_settings_file(bytes.error().message);
    }
    return read_settings_text(*bytes);
}

Status save_settings(const std::filesystem::path& settings_path, const SettingsRecords& records) {
    auto locks = lock_settings_file(settings_path, kFileLockWait);
    if (!locks) {
        return tl::unexpected(std::move(locks).error());
    }
    // The file is loaded only to learn whether it is unreadable; the caller's records replace
    // everything in it.
    return write_settings_locked(locks->file, records, load_settings(settings_path).unreadable);
}

Status update_settings(const std::filesystem::path& settings_path,
                       const std::function<void(SettingsRecords&)>& change,
                       std::chrono::milliseconds wait) {
    auto locks = lock_settings_file(settings_path, wait);
    if (!locks) {
        return tl::unexpected(std::move(locks).error());
    }
    // Reading after locking keeps what another writer saved just before. The callback runs with
    // both locks held, so it must not call a function here that saves: the mutex is not recursive.
    LoadedSettings loaded = load_settings(settings_path);
    change(loaded.records);
    return write_settings_locked(locks->file, loaded.records, loaded.unreadable);
}

Status store_window_geometry(const std::filesystem::path& settings_path,
                             const WindowPreferences& window, std::chrono::milliseconds wait) {
    auto locks = lock_settings_file(settings_path, wait);
    if (!locks) {
        return tl::unexpected(std::move(locks).error());
    }
    LoadedSettings loaded = load_settings(settings_path);
    // Geometry alone does not justify replacing a file that could not be read, so nothing is set
    // aside or written.
    if (loaded.unreadable) {
        return fail(
            "the settings file could not be read, so the window geometry was not written over it");
    }
    loaded.records.window = window;
    return write_settings_locked(locks->file, loaded.records, false);
}

Status save_provider_preferences(const std::filesystem::path& settings_path,
                                 const ProviderPreferences& provider) {
    // Capturing by reference is sound because the callback runs before update_settings returns.
    // Only this section changes; the others keep the values just loaded.
    return update_settings(settings_path,
                           [&](SettingsRecords& records) { records.provider = provider; });
}

Status save_transcription_preferences(const std::filesystem::path& settings_path,
                                      const TranscriptionPreferences& transcription) {
    return update_settings(
        settings_path, [&](SettingsRecords& records) { records.transcription = transcription; });
}

}  // namespace tsl::app
