# A window-mode switch from the command to its "window-mode" event in the real window, under the
# test display.
if(TARGET tsl_app_desktop)
    tsl_bench(bench_window_mode_wrapped
        SOURCES bench_window_mode.cpp
        DEPS tsl_app_desktop tsl_app_commands tsl_app_startup)
    add_dependencies(bench_window_mode_wrapped tsl_desktop_layer)
endif()
