tsl_bench(bench_provider
    SOURCES bench_provider.cpp
    DEPS tsl_provider tsl_settings tsl_test_support)
