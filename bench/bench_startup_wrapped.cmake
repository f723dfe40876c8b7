# Time from starting the executable to the page's first answered command, under the test display.
tsl_bench(bench_startup_wrapped
    SOURCES bench_startup.cpp
    DEPS tsl_test_support)
add_dependencies(bench_startup_wrapped tessaline-client-native)
