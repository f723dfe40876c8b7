tsl_bench(bench_audio SOURCES bench_audio.cpp DEPS tsl_audio)
