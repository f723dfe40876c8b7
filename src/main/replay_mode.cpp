#include "main/modes.h"

namespace tsl::cli {

Status run_replay_mode(const Args&) { return fail(mode_not_available("replay")); }

}  // namespace tsl::cli
