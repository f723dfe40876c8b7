#pragma once
// Whether a microphone check may run: never during a listening session and never twice at once.
// The admission takes no lock; the session start sets session_active and then reads
// mic_check_running, the admission sets mic_check_running and then reads session_active (both
// sequentially consistent), so whichever side sees the other's flag undoes its own and refuses,
// and a check and a session never run together. Thread-safe.
#include "app/app_handle.h"
#include "app/app_state.h"

#include <optional>
#include <string>

namespace tsl::app {

/// None: admitted, and mic_check_running is now set for the caller to clear when the check
/// ends. Else the refusal: "stop the current session before testing the microphone", "a
/// microphone check is already running" or "a capture session started before the microphone
/// check could begin"; no flag is left changed.
std::optional<std::string> admit_microphone_check(const SharedFlag& session_active,
                                                  const SharedFlag& mic_check_running);

/// The capture-state bracket of an admitted check: publishes CheckingMicrophone when made, and
/// when finished (or destroyed unfinished, for a check that never ran) clears mic_check_running
/// and then publishes Idle. Finishing twice does nothing the second time.
class MicrophoneCheckBracket {
public:
    MicrophoneCheckBracket(AppHandlePtr app, SharedFlag mic_check_running);
    ~MicrophoneCheckBracket();
    MicrophoneCheckBracket(const MicrophoneCheckBracket&) = delete;
    MicrophoneCheckBracket& operator=(const MicrophoneCheckBracket&) = delete;

    void finish();

private:
    AppHandlePtr app_;
    SharedFlag mic_check_running_;
    bool finished_ = false;
};

}  // namespace tsl::app
