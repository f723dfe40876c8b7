// Where the configuration and data folders are on this platform.
#include "platform/paths/app_directories.h"

#include <gtest/gtest.h>

namespace tsl::platform::paths {
namespace {

TEST(AppDirectories, FoldersFromTheEnvironment) {
    using Lookup = Result<std::filesystem::path> (*)(std::optional<std::string_view>,
                                                     std::optional<std::string_view>);
    struct Case {
        Lookup lookup;
        std::optional<std::string_view> xdg;
        std::optional<std::string_view> home;
        std::optional<std::string_view> folder;  // none: no folder
    };
    const Case cases[] = {
        {config_directory_from, "/x/conf", "/home/u", "/x/conf/app.tessaline.desktop"},
        {config_directory_from, "", "/home/u", "/home/u/.config/app.tessaline.desktop"},
        {config_directory_from, "relative/conf", "/home/u",
         "/home/u/.config/app.tessaline.desktop"},
        {config_directory_from, std::nullopt, "/home/u", "/home/u/.config/app.tessaline.desktop"},
        {config_directory_from, std::nullopt, "", std::nullopt},
        {config_directory_from, std::nullopt, std::nullopt, std::nullopt},
        {data_directory_from, "/x/data", "/home/u", "/x/data/app.tessaline.desktop"},
        {data_directory_from, "", "/home/u", "/home/u/.local/share/app.tessaline.desktop"},
        {data_directory_from, "relative/data", "/home/u",
         "/home/u/.local/share/app.tessaline.desktop"},
        {data_directory_from, std::nullopt, "/home/u",
         "/home/u/.local/share/app.tessaline.desktop"},
        {data_directory_from, std::nullopt, "relative", std::nullopt},
        {data_directory_from, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const bool config = c.lookup == config_directory_from;
        SCOPED_TRACE(testing::Message()
                     << (config ? "config " : "data ") << c.xdg.value_or("(unset)") << " "
                     << c.home.value_or("(unset)"));
        const auto folder = c.lookup(c.xdg, c.home);
        if (c.folder) {
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->string(), *c.folder);
        } else {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().message(),
                      config ? "neither XDG_CONFIG_HOME nor HOME names an absolute folder"
                             : "neither XDG_DATA_HOME nor HOME names an absolute folder");
        }
    }
}

}  // namespace
}  // namespace tsl::platform::paths
