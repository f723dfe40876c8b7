/*
 * Builds folder paths from environment values and from the /proc link of the running process. The
 * `_from` functions work only on the values they are given, so each rule can be exercised without
 * touching the real environment; the `app_` functions for configuration and data read the
 * variables and pass them on. Paths are only composed: nothing here checks that a folder exists.
 */
#include "platform/paths/app_directories.h"

#include <cstdlib>
#include <system_error>

namespace tsl::platform::paths {
namespace {

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

// Relative values are ignored, as the base-directory convention asks.
bool is_usable_base(std::optional<std::string_view> value) {
    // The emptiness test must come before front(), which is undefined on an empty view. Unset,
    // empty and relative values such as "conf" are refused alike.
    return value && !value->empty() && value->front() == '/';
}

}  // namespace

Result<std::filesystem::path> config_directory_from(std::optional<std::string_view> xdg_config_home,
                                                    std::optional<std::string_view> home) {
    // "/x" gives /x/app.tessaline.desktop; an unusable value falls through to HOME instead of
    // failing.
    if (is_usable_base(xdg_config_home)) {
        return std::filesystem::path(*xdg_config_home) / kAppIdentifier;
    }
    if (is_usable_base(home)) {
        return std::filesystem::path(*home) / ".config" / kAppIdentifier;
    }
    return fail("neither XDG_CONFIG_HOME nor HOME names an absolute folder");
}

Result<std::filesystem::path> app_config_directory() {
    return config_directory_from(environment("XDG_CONFIG_HOME"), environment("HOME"));
}

Result<std::filesystem::path> data_directory_from(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home) {
    if (is_usable_base(xdg_data_home)) {
        return std::filesystem::path(*xdg_data_home) / kAppIdentifier;
    }
    if (is_usable_base(home)) {
        return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
    }
    return fail("neither XDG_DATA_HOME nor HOME names an absolute folder");
}

Result<std::filesystem::path> app_data_directory() {
    return data_directory_from(environment("XDG_DATA_HOME"), environment("HOME"));
}

Result<std::filesystem::path> app_resource_directory() {
    std::error_code ec;
    // The error_code overload reports an unreadable link through `ec` instead of throwing.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(Error("the running executable's path is unknown").caused_by(ec.message()));
    }
    return executable.parent_path();
}

}  // namespace tsl::platform::paths
