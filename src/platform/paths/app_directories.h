#pragma once
// The folders the application keeps its files in on this platform. Thread-safe: each call reads
// the environment (or /proc) afresh and changes nothing.
#include "common/error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tsl::platform::paths {

/// The application identifier the configuration and data folders are named after.
inline constexpr std::string_view kAppIdentifier = "app.tessaline.desktop";

/// The configuration folder from the two environment values: `$XDG_CONFIG_HOME` when it is an
/// absolute path, else `$HOME/.config` when HOME is an absolute path, joined with the application
/// identifier. Fails when neither gives a folder. Pure.
Result<std::filesystem::path> config_directory_from(std::optional<std::string_view> xdg_config_home,
                                                    std::optional<std::string_view> home);

/// The application's configuration folder for this process's environment. The folder is not
/// created.
Result<std::filesystem::path> app_config_directory();

/// The per-user data folder from the two environment values: `$XDG_DATA_HOME` when it is an
/// absolute path, else `$HOME/.local/share` when HOME is an absolute path, joined with the
/// application identifier. Fails when neither gives a folder. Pure.
Result<std::filesystem::path> data_directory_from(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home);

/// The application's per-user data folder for this process's environment. The folder is not
/// created.
Result<std::filesystem::path> app_data_directory();

/// The folder of the running executable, where its resources sit.
Result<std::filesystem::path> app_resource_directory();

}  // namespace tsl::platform::paths
