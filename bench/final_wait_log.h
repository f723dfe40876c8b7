#pragma once
// The waits of the final decodes that our speech runtimes record when the environment names a
// file for them (TSL_STT_FINAL_WAIT_LOG, read when a model is loaded): one line per final,
// "final_wait_s=<seconds> held_by=<partial|warm-up|none>", the time the final waited for
// processors that a partial or the warm-up held and what held them when it asked.
#include <filesystem>
#include <string>
#include <vector>

namespace tsl::bench {

inline constexpr const char* kFinalWaitLogVariable = "TSL_STT_FINAL_WAIT_LOG";

struct FinalWait {
    double seconds = 0;
    std::string held_by;  // "none" when nothing but finals held processors
};

/// Empties `file` and names it in this process's environment for the runtimes loaded after.
void start_final_wait_log(const std::filesystem::path& file);

/// The finals recorded in `file` so far; nothing when the runtime records none.
std::vector<FinalWait> read_final_wait_log(const std::filesystem::path& file);

}  // namespace tsl::bench
