// Loading our run-time objects, the desktop layer and the audio backend: the built ones are found
// beside the executable and load without a display or a sound server, and every broken one gets
// an error that names the file and says why (a library it needs included).
#include "platform/audio/audio_backend_loader.h"
#include "platform/desktop/desktop_layer_loader.h"
#include "platform/library/plugin_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace tsl::platform {
namespace {

using Load = Status (*)(const std::filesystem::path&);

// Reduces the typed result to a Status, so that both loaders fit the one function pointer type and
// can share a table. The loader's error is passed on unchanged, which lets the tests search its
// text. A load that succeeds with a null pointer counts as a failure too. The loaded layer is
// dropped on return.
Status load_layer(const std::filesystem::path& file) {
    auto layer = desktop::load_desktop_layer(file);
    if (!layer) {
        return fail(std::move(layer).error());
    }
    return *layer != nullptr ? Status{} : fail("no desktop layer");
}

// Does the same for the audio host, with its own text for a null result.
Status load_backend(const std::filesystem::path& file) {
    auto host = audio::load_audio_backend(file);
    if (!host) {
        return fail(std::move(host).error());
    }
    return *host != nullptr ? Status{} : fail("no audio host");
}

TEST(PluginLoader, TheBuiltObjectsAreFoundBesideTheExecutableAndLoad) {
    struct Case {
        const char* what;
        const char* file;
        Load load;
    };
    const Case cases[] = {
        {"desktop layer", desktop::kDesktopLayerFile, load_layer},
        {"audio backend", audio::kAudioBackendFile, load_backend},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = plugin_file_beside_executable(c.what, c.file);
        // Ends the whole test on failure, because the path is dereferenced next; the EXPECT checks
        // below let the remaining rows run.
        ASSERT_TRUE(file) << render_report(file.error());
        // Holds only if the test executable itself lies directly in TSL_BUILD_DIR.
        EXPECT_EQ(*file, std::filesystem::path(TSL_BUILD_DIR) / c.file);
        const Status loaded = c.load(*file);
        EXPECT_TRUE(loaded) << render_report(loaded.error());
    }
}

TEST(PluginLoader, BrokenObjectsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        const char* file;
        Load load;
        const char* reason;
    };
    // The rows fail at different stages: no file, no entry symbol, another interface name. In the
    // last row the object exists but a library it depends on does not, so the reason names that
    // library and not the object.
    const Case cases[] = {
        {"desktop layer", "/nonexistent/libtessaline-desktop.so", load_layer,
         "No such file or directory"},
        {"desktop layer", TSL_FAKE_LAYER_NO_ENTRY_POINTS, load_layer,
         "undefined symbol: tsl_desktop_layer_interface"},
        {"desktop layer", TSL_FAKE_LAYER_OTHER_INTERFACE, load_layer,
         "it was built from another version of the desktop interface (rebuild it)"},
        {"audio backend", "/nonexistent/libtessaline-pulse.so", load_backend,
         "No such file or directory"},
        {"audio backend", TSL_FAKE_BACKEND_NO_ENTRY_POINTS, load_backend,
         "undefined symbol: tsl_audio_backend_interface"},
        {"audio backend", TSL_FAKE_BACKEND_OTHER_INTERFACE, load_backend,
         "it was built from another version of the audio interface (rebuild it)"},
        {"audio backend", TSL_FAKE_BACKEND_MISSING_LIBRARY, load_backend,
         "libtsl-fake-missing-library.so: cannot open shared object file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Status loaded = c.load(c.file);
        ASSERT_FALSE(loaded);
        const std::string report = render_report(loaded.error());
        // For the fourth row this looks for "the audio backend /nonexistent/libtessaline-pulse.so
        // cannot be loaded".
        EXPECT_NE(report.find(std::string("the ") + c.what + " " + c.file + " cannot be loaded"),
                  std::string::npos)
            << report;
        // Searched for separately, so the test does not fix what stands between the two parts.
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace tsl::platform
