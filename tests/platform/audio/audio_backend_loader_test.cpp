// Loading the audio backend: the real one loads without a sound server, and every broken case
// gets an error that names the file and says why (a library it needs included).
#include "platform/audio/audio_backend_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::platform::audio {
namespace {

TEST(AudioBackendLoader, TheBuiltBackendLoads) {
    const std::string file = std::string(TSL_BUILD_DIR) + "/" + kAudioBackendFile;
    auto host = load_audio_backend(file);
    ASSERT_TRUE(host) << render_report(host.error());
    EXPECT_NE(*host, nullptr);
}

TEST(AudioBackendLoader, BrokenBackendsAreRefusedWithTheirReason) {
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/libtessaline-pulse.so", "No such file or directory"},
        {TSL_FAKE_BACKEND_NO_ENTRY_POINTS, "undefined symbol: tsl_audio_backend_interface"},
        {TSL_FAKE_BACKEND_OTHER_INTERFACE,
         "it was built from another version of the audio interface (rebuild it)"},
        {TSL_FAKE_BACKEND_MISSING_LIBRARY,
         "libtsl-fake-missing-library.so: cannot open shared object file"},
    };
    for (const Case& c : cases) {
        auto host = load_audio_backend(c.file);
        ASSERT_FALSE(host) << c.file;
        const std::string report = render_report(host.error());
        EXPECT_NE(report.find(std::string("the audio backend ") + c.file + " cannot be loaded"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace tsl::platform::audio
