#pragma once
// settings.json on disk: reading it afresh, saving it whole and atomically, and the section
// savers that load it, replace one section and save it again.
//
// Thread rule: loading takes no lock and is safe at any time, because a save replaces the file
// by a rename. Every save in this process runs under one settings-file lock, held only around one
// load-modify-save, so two writers of different sections never lose each other's change; inside
// it the save holds the file's lock shared by every process (common/file_lock.h), so a second
// instance on the same folder waits for it too. That lock is the innermost of all: callers may
// hold their own state's mutex around a save, and nothing else is locked while it is held
// (`change` callbacks must not lock anything).
//
// A file that exists but cannot be read or parsed is never lost: the window-geometry save
// refuses over it, and every other save first keeps it beside the target as
// "settings.json.unreadable" (replacing an older one) and says on standard output, once the write
// has ended, that it kept it and whether the fresh file was saved.
#include "app/settings/settings_records.h"
#include "common/error.h"
#include "common/file_lock.h"
#include "common/unreadable_copy.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace tsl::app {

/// The configuration folder joined with "settings.json".
std::filesystem::path settings_path_in(const std::filesystem::path& config_folder);

/// Where a save keeps a damaged file: the settings path with ".unreadable" appended.
using tsl::unreadable_copy_path;

/// Reads, validates and normalises the file. Never fails: a missing file gives the defaults
/// without an issue; a file that cannot be read gives the defaults, the issue "the settings file
/// could not be read: {}" and `unreadable`.
LoadedSettings load_settings(const std::filesystem::path& settings_path);

/// Validates and writes all five sections. Fails with the validation texts, "could not create
/// {folder}: {}", "could not lock {lock file}: {}", "could not serialize the settings: {}", "could
/// not write {temporary file}: {}", "could not replace {settings path}: {}" or, when a damaged file
/// cannot be kept aside, "could not keep {} as {}: {}"; on failure the previous file is unchanged
/// and no temporary file is left.
Status save_settings(const std::filesystem::path& settings_path, const SettingsRecords& records);

/// One load-modify-save under the settings-file lock: `change` replaces its own section of the
/// loaded records, the rest is written back as loaded. Waits up to `wait` in all for the two
/// locks (a save on the window's thread passes kWindowThreadLockWait); a save of this process
/// that holds them longer fails it with "could not save {settings path}: another save of it is
/// still running".
Status update_settings(const std::filesystem::path& settings_path,
                       const std::function<void(SettingsRecords&)>& change,
                       std::chrono::milliseconds wait = kFileLockWait);

/// Replaces the window section. Made on the window's thread, so it waits for the locks only
/// `wait`. Refuses over a file that cannot be read or parsed with "the settings file could not be
/// read, so the window geometry was not written over it".
Status store_window_geometry(const std::filesystem::path& settings_path,
                             const WindowPreferences& window,
                             std::chrono::milliseconds wait = kWindowThreadLockWait);

/// Replaces the provider section; over an unreadable file it keeps that file aside and writes a
/// fresh one.
Status save_provider_preferences(const std::filesystem::path& settings_path,
                                 const ProviderPreferences& provider);

/// Replaces the transcription section; over an unreadable file it writes a fresh file.
Status save_transcription_preferences(const std::filesystem::path& settings_path,
                                      const TranscriptionPreferences& transcription);

}  // namespace tsl::app
