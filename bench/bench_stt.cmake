# transcribe on a tiny whisper model: whisper.cpp alone against our engine around it (state
# reuse, parameters, text assembly), and the linear resampling of an 8 kHz file on loading.
tsl_bench(bench_stt
    SOURCES bench_stt.cpp
    DEPS tsl_stt_whisper tsl_tiny_whisper_model tsl_test_audio tsl_audio_files whisper)
