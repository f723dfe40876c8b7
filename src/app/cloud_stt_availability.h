#pragma once
// Whether the cloud transcription route is configured for this run (the answer of
// `cloud_stt_available`). Thread-safe.
namespace tsl::app {

/// True when the cloud transcription service can be offered to the user.
// TODO(speech): answer from the cloud transcription configuration once it exists; until then the
// cloud route is never configured.
bool cloud_stt_configured();

}  // namespace tsl::app
