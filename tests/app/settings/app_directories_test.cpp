// Where the configuration folder is on this platform.
#include "platform/paths/app_directories.h"

#include <gtest/gtest.h>

namespace tsl::platform::paths {
namespace {

// Checks how the configuration folder is chosen from the values of XDG_CONFIG_HOME and HOME,
// passed in directly so the process environment plays no part. One loop feeds a table of pairs to
// config_directory_from and compares either the folder it gives or, where neither value is usable,
// the error text.
TEST(AppDirectories, ConfigurationFolderFromTheEnvironment) {
    struct Case {
        std::optional<std::string_view> xdg;
        std::optional<std::string_view> home;
        std::optional<std::string_view> folder;  // none: no folder
    };
    // An empty or relative xdg value counts as unset: "relative/conf" with home "/home/u" falls
    // back to the .config folder under /home/u.
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/app.tessaline.desktop"},
        {"", "/home/u", "/home/u/.config/app.tessaline.desktop"},
        {"relative/conf", "/home/u", "/home/u/.config/app.tessaline.desktop"},
        {std::nullopt, "/home/u", "/home/u/.config/app.tessaline.desktop"},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)"));
        const auto folder = config_directory_from(c.xdg, c.home);
        if (c.folder) {
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->string(), *c.folder);
        } else {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().message(),
                      "neither XDG_CONFIG_HOME nor HOME names an absolute folder");
        }
    }
}

}  // namespace
}  // namespace tsl::platform::paths
