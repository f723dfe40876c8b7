tsl_bench(bench_benchmark SOURCES bench_benchmark.cpp DEPS tsl_benchmark)
