// A process killed (SIGKILL) at random moments while it saves leaves either the old or the new
// settings.json, never a broken one, and at most the temporary file the next save replaces.
#include "app/settings/settings_file.h"
#include "app/settings/settings_writer.h"
#include "common/bounded_file_read.h"
#include "settings_crash_records.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

namespace tsl::app {
namespace {

TEST(SettingsCrash, KillDuringSaveLeavesOldOrNewFile) {
    const std::string old_text = settings_document_text(crash_test_records(0)).value();
    const std::string new_text = settings_document_text(crash_test_records(1)).value();
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int killed_with_temporary = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        test::TempDir dir;
        const std::filesystem::path path = settings_path_in(dir.path());
        test::RunningProcess saver(
            {std::string(TSL_BUILD_DIR) + "/settings_save_loop", path.string()});
        ASSERT_TRUE(saver.wait_for_out("saving", std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(saver.pid(), SIGKILL), 0);
        const test::ProcessResult result = saver.wait(std::chrono::seconds(10));
        EXPECT_EQ(result.exit_code, -1);

        const auto text = read_whole_file(path);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == old_text || *text == new_text) << "size " << text->size();
        EXPECT_FALSE(load_settings(path).issue);
        const auto names = test::file_names_in(dir.path());
        if (names.size() > 2) {
            ++killed_with_temporary;
            EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.lock",
                                                       "settings.json.tmp"}));
        }
        // What a killed save left is replaced by the next one, never kept for good.
        ASSERT_TRUE(save_transcription_preferences(path, {SttPreference::Qwen}));
        EXPECT_EQ(test::file_names_in(dir.path()),
                  (std::vector<std::string>{"settings.json", "settings.json.lock"}));
    }
    // Shows that some kills did land inside a write.
    std::printf("kills that left a temporary file: %d of 25\n", killed_with_temporary);
}

}  // namespace
}  // namespace tsl::app
