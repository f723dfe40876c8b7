# From a press of the push-to-suggest shortcut to the page's push line, in the real window.
if(TARGET tsl_session_road)
    pkg_check_modules(TSL_BENCH_XTST REQUIRED IMPORTED_TARGET x11 xtst)
    tsl_bench(bench_hotkey_wrapped
        SOURCES bench_hotkey.cpp
        DEPS tsl_session_road PkgConfig::TSL_BENCH_XTST)
    add_dependencies(bench_hotkey_wrapped tessaline-client-native tessaline_broker)
endif()
