#pragma once
// Turns the bytes of settings.json into validated settings: the version rules, the reset of the
// smallest damaged unit with a note, and the unreadable flag for bytes that are not UTF-8 or not
// JSON. Never fails. Pure functions: the fuzz target runs them on arbitrary bytes.
#include "app/settings/settings_records.h"

#include <string>
#include <string_view>

namespace tsl::app {

/// Defaults with the issue "the settings file could not be read: {reason}", flagged unreadable.
LoadedSettings unreadable_settings_file(std::string_view reason);

/// Reads the content of an existing settings file.
LoadedSettings read_settings_text(std::string_view bytes);

}  // namespace tsl::app
