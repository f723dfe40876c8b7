/*
 * Keeps a microphone check and a capture session apart through two shared flags. Admission claims
 * the check's flag; the bracket then publishes the checking state and, on finish or destruction,
 * releases the flag and publishes Idle.
 */
#include "app/session/microphone_check_admission.h"

#include "app/capture_state/capture_state_publisher.h"

namespace tsl::app {

std::optional<std::string> admit_microphone_check(const SharedFlag& session_active,
                                                  const SharedFlag& mic_check_running) {
    if (session_active->load()) {
        return "stop the current session before testing the microphone";
    }
    bool idle = false;
    // Test and claim in one atomic step, so of two simultaneous requests one gets the flag.
    if (!mic_check_running->compare_exchange_strong(idle, true)) {
        return "a microphone check is already running";
    }
    // A session may have started between the first test and the claim; the claim is then given
    // back.
    if (session_active->load()) {
        mic_check_running->store(false);
        return "a capture session started before the microphone check could begin";
    }
    return std::nullopt;
}

MicrophoneCheckBracket::MicrophoneCheckBracket(AppHandlePtr app, SharedFlag mic_check_running)
    : app_(std::move(app)), mic_check_running_(std::move(mic_check_running)) {
    publish_capture_state(app_, CaptureState::CheckingMicrophone, CaptureFailure::AudioDevice);
}

MicrophoneCheckBracket::~MicrophoneCheckBracket() {
    finish();
}

void MicrophoneCheckBracket::finish() {
    // Makes an explicit finish followed by the destructor publish Idle once.
    if (finished_) {
        return;
    }
    finished_ = true;
    mic_check_running_->store(false);
    publish_capture_state(app_, CaptureState::Idle, CaptureFailure::AudioDevice);
}

}  // namespace tsl::app
