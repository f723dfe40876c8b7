# The benchmark run's own work per utterance (cut, drive, timing, scoring) on an engine that
# answers at once, against one whisper call on the tiny model for the same utterance.
tsl_bench(bench_benchmark_run
    SOURCES bench_benchmark_run.cpp
    DEPS tsl_benchmark_run tsl_stt_whisper tsl_tiny_whisper_model)
