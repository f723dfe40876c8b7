# The pinned-file verification (64 KiB SHA-256 reads against sha256sum on the same 300 MB file) and
# our pilot runtime's per-utterance overhead around whisper.cpp (Parakeet's one recognition call
# against whisper_full_with_state on a reused state, same model, audio and thread count).
tsl_bench(bench_pilot
    SOURCES bench_pilot.cpp
    DEPS tsl_stt_pilot_engines tsl_stt_whisper tsl_tiny_whisper_model whisper)
add_dependencies(bench_pilot tsl_nemo_runtime)
target_compile_definitions(bench_pilot PRIVATE
    TSL_NEMO_RUNTIME_FILE="$<TARGET_FILE:tsl_nemo_runtime>")
