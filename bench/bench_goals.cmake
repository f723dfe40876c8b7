# The command-line modes as whole processes against their comparisons: an unknown mode, kb's peak
# memory over 5,000 notes, and stt against whisper.cpp's own command-line tool, which only this
# benchmark builds (from the same whisper.cpp source tree and ggml as the program).
set(TSL_WHISPER_EXAMPLES ${TSL_WHISPER_DIR}/examples)
add_executable(tsl_whisper_cli EXCLUDE_FROM_ALL
    ${TSL_WHISPER_EXAMPLES}/cli/cli.cpp
    ${TSL_WHISPER_EXAMPLES}/common.cpp
    ${TSL_WHISPER_EXAMPLES}/common-ggml.cpp
    ${TSL_WHISPER_EXAMPLES}/common-whisper.cpp
    ${TSL_WHISPER_EXAMPLES}/grammar-parser.cpp)
set_target_properties(tsl_whisper_cli PROPERTIES
    OUTPUT_NAME whisper-cli
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_include_directories(tsl_whisper_cli SYSTEM PRIVATE ${TSL_WHISPER_EXAMPLES})
target_link_libraries(tsl_whisper_cli PRIVATE whisper Threads::Threads)

tsl_bench(bench_goals
    SOURCES bench_goals.cpp child_run.cpp
    DEPS tsl_test_support tsl_test_audio tsl_tiny_whisper_model tsl_platform_cpu)
add_dependencies(bench_goals tessaline-client-native tsl_whisper_cli)
target_compile_definitions(bench_goals PRIVATE
    TSL_WHISPER_CLI="$<TARGET_FILE:tsl_whisper_cli>")
