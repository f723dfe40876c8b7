tsl_bench(bench_vad SOURCES bench_vad.cpp DEPS tsl_vad)
