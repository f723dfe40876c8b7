#include "main/modes.h"

namespace tsl::cli {

Status run_stt_mode(const SttArgs&) { return fail(mode_not_available("stt")); }
Status run_mic_mode(const MicArgs&) { return fail(mode_not_available("mic")); }
Status run_record_mode(const RecordArgs&) { return fail(mode_not_available("record")); }
Status run_capture_mode() { return fail(mode_not_available("capture")); }

}  // namespace tsl::cli
