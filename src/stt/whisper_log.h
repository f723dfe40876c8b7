#pragma once
// Silences whisper.cpp and ggml: their log callback is installed once per process and discards
// every message. Thread-safe.
namespace tsl::stt {

void silence_whisper_logs();

}  // namespace tsl::stt
