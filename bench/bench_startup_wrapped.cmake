# Time from starting the executable to the page's first line, under the test display, against a
# bare page in a window of the same desktop layer.
add_executable(tsl_bare_page EXCLUDE_FROM_ALL bare_page.cpp)
target_include_directories(tsl_bare_page PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(tsl_bare_page PRIVATE ${TSL_WARNINGS})
target_compile_definitions(tsl_bare_page PRIVATE TSL_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(tsl_bare_page PRIVATE tsl_platform_desktop tsl_app_web)
set_target_properties(tsl_bare_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(tsl_bare_page tsl_desktop_layer)

tsl_bench(bench_startup_wrapped
    SOURCES bench_startup.cpp
    DEPS tsl_test_support)
add_dependencies(bench_startup_wrapped tessaline-client-native tsl_bare_page)
target_compile_definitions(bench_startup_wrapped PRIVATE
    TSL_BARE_PAGE="$<TARGET_FILE:tsl_bare_page>")
