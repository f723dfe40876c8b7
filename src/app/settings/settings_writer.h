#pragma once
// The written form of settings.json: version 2 and the five sections in their fixed key order,
// two-space indent, no newline after the closing brace. Pure functions.
#include "app/settings/settings_records.h"
#include "common/error.h"

#include <string>

namespace tsl::app {

/// Validates the audio and shortcut records (their texts on failure), writes geometries only when
/// usable and leaves out an empty `pendingCredentialDeletions`. Fails with "could not serialize
/// the settings: {}" when a text is not UTF-8 (the file could not be read back).
Result<std::string> settings_document_text(const SettingsRecords& records);

}  // namespace tsl::app
