#pragma once
// Takes every credential out of the program's own environment at start, so that no child process
// (the suggestion broker) or web process inherits one. Not thread-safe: call it first, before any
// thread starts.
namespace tsl::cli {

/// Keeps the cloud transcription key in wiped memory (stt_cloud), then overwrites and removes
/// every credential variable: the cloud key, the provider keys and the broker's credential and
/// token. The broker gets what it needs in its own environment when it starts.
void remove_credential_variables();

}  // namespace tsl::cli
