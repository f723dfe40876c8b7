#pragma once
// The two record sets the save-loop helper alternates between: large enough (about 150 KB
// written) that a kill often lands in the middle of a write.
#include "app/settings/settings_records.h"

#include <fmt/format.h>

namespace tsl::app {

inline SettingsRecords crash_test_records(int variant) {
    SettingsRecords records;
    records.audio.input_device = variant == 0 ? "Old microphone" : "New microphone";
    records.window.hud = WindowGeometry{variant, variant, 640, 480};
    for (int k = 0; k < 3000; ++k) {
        records.provider.selected_models[fmt::format("provider-{:05}", k)] =
            fmt::format("model-{}-{}", variant, k);
    }
    return records;
}

}  // namespace tsl::app
