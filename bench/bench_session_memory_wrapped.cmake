# The test build's resident memory over 100 sessions and 20 paused model changes in its window.
if(TARGET tsl_session_road AND TARGET tessaline-client-native-pilot-test)
    tsl_bench(bench_session_memory_wrapped
        SOURCES bench_session_memory.cpp
        DEPS tsl_session_road)
    add_dependencies(bench_session_memory_wrapped tessaline-client-native-pilot-test)
endif()
