#include "main/modes.h"

namespace tsl::cli {

Status run_kb_mode(const KbArgs&) { return fail(mode_not_available("kb")); }

}  // namespace tsl::cli
