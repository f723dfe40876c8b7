tsl_bench(bench_kb
    SOURCES bench_kb.cpp
    DEPS tsl_kb tsl_test_support)
add_dependencies(bench_kb tessaline-client-native)
