#pragma once
// A temporary home for credential-store tests: a configuration folder holding settings.json's
// place and a data folder per user holding that user's key file.
#include "platform/data_protection/user_key_file.h"
#include "provider/dpapi_secret_store.h"
#include "support/process.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tsl::provider::test_support {

struct StoreFolders {
    tsl::test::TempDir root;

    std::filesystem::path settings_path() const {
        return std::filesystem::path(root.path()) / "config/app.tessaline.desktop/settings.json";
    }
    std::filesystem::path secrets_path() const {
        return settings_path().parent_path() / "provider-secrets.json";
    }
    /// The key file of the user whose XDG_DATA_HOME is `<root>/<user>`.
    std::filesystem::path key_path(std::string_view user = "data") const {
        return std::filesystem::path(root.path()) / std::string(user) / "app.tessaline.desktop" /
               platform::data_protection::kUserKeyFileName;
    }
    DpapiSecretStore store(std::string_view user = "data") const {
        return DpapiSecretStore(settings_path(), key_path(user));
    }
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tsl::provider::test_support
