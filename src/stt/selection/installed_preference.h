#pragma once
// The stored preference resolved over this program's own pilot installation and this machine's
// profile, both gathered anew at every call. Thread-safe; runs on the blocking-task pool.
#include "stt/selection/pilot_resolution.h"

namespace tsl::stt {

tl::expected<SttSelection, std::string> resolve_stt_preference(app::SttPreference preference);

}  // namespace tsl::stt
