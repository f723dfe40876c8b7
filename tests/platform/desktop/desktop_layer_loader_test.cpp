// Loading the desktop layer: the real one loads without a display, and every broken case gets an
// error that names the file and says why.
#include "platform/desktop/desktop_layer_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::platform::desktop {
namespace {

TEST(DesktopLayerLoader, TheBuiltLayerLoads) {
    const std::string file = std::string(TSL_BUILD_DIR) + "/" + kDesktopLayerFile;
    auto layer = load_desktop_layer(file);
    ASSERT_TRUE(layer) << render_report(layer.error());
    EXPECT_NE(*layer, nullptr);
}

TEST(DesktopLayerLoader, BrokenLayersAreRefusedWithTheirReason) {
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/libtessaline-desktop.so", "No such file or directory"},
        {TSL_FAKE_LAYER_NO_ENTRY_POINTS, "undefined symbol: tsl_desktop_layer_interface"},
        {TSL_FAKE_LAYER_OTHER_INTERFACE,
         "it was built from another version of the desktop interface (rebuild it)"},
    };
    for (const Case& c : cases) {
        auto layer = load_desktop_layer(c.file);
        ASSERT_FALSE(layer) << c.file;
        const std::string report = render_report(layer.error());
        EXPECT_NE(report.find(std::string("the desktop layer ") + c.file + " cannot be loaded"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace tsl::platform::desktop
