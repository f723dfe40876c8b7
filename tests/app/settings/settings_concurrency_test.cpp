// Two writers of different sections at the same time: neither loses the other's change.
#include "app/settings/settings_file.h"

#include "support/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace tsl::app {
namespace {

TEST(SettingsConcurrency, TwoSectionSaversBothKept) {
    test::TempDir dir;
    const std::filesystem::path path = settings_path_in(dir.path());
    constexpr int kRounds = 150;
    std::atomic<bool> go{false};
    std::atomic<int> lost_audio{0};
    std::atomic<int> lost_window{0};

    // Each thread is the only writer of its section, so right after its own save the file must
    // hold its value, whatever the other thread saved in between.
    std::thread audio_writer([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i) {
            const std::string name = fmt::format("mic-{}", i);
            ASSERT_TRUE(
                update_settings(path, [&](SettingsRecords& r) { r.audio.input_device = name; }));
            if (load_settings(path).records.audio.input_device != name) {
                ++lost_audio;
            }
        }
    });
    std::thread window_writer([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i) {
            const WindowGeometry geometry{i, 0, 640, 480};
            ASSERT_TRUE(store_window_geometry(path, {geometry, std::nullopt}, kFileLockWait));
            if (load_settings(path).records.window.hud != geometry) {
                ++lost_window;
            }
        }
    });
    go = true;
    audio_writer.join();
    window_writer.join();

    EXPECT_EQ(lost_audio.load(), 0);
    EXPECT_EQ(lost_window.load(), 0);
    const LoadedSettings final_state = load_settings(path);
    EXPECT_EQ(final_state.issue, std::nullopt);
    EXPECT_EQ(final_state.records.audio.input_device, fmt::format("mic-{}", kRounds - 1));
    EXPECT_EQ(final_state.records.window.hud, (WindowGeometry{kRounds - 1, 0, 640, 480}));
}

}  // namespace
}  // namespace tsl::app
