// Test helper: saves settings.json in a loop, alternating two large record sets, until killed.
// Prints "saving" once the first save landed. Usage: settings_save_loop <settings path>
#include "app/settings/settings_file.h"
#include "settings_crash_records.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_save_loop <settings path>\n");
        return 2;
    }
    const std::filesystem::path path = argv[1];
    const tsl::app::SettingsRecords records[] = {tsl::app::crash_test_records(0),
                                                 tsl::app::crash_test_records(1)};
    if (!tsl::app::save_settings(path, records[0])) {
        return 1;
    }
    std::printf("saving\n");
    std::fflush(stdout);
    for (unsigned round = 1;; ++round) {
        if (!tsl::app::save_settings(path, records[round % 2])) {
            return 1;
        }
    }
}
