# A conversation of two 60 s tracks spoken by espeak-ng, replayed at real-time pace through the
# capture loop with our Nemotron and Qwen runtimes and the whisper engine on generated models of
# the published base and small sizes; and one Nemotron stream's final after 12 s of speech. The
# "_busy" cases run beside a process that spins on one of their processors, the "_spread" case beside
# two that take half of each; in the "_slow_first" case the runtime makes its first whole-window
# final 1.5 s slower. scripts/run-benchmarks pins each case to the processor count its name gives.
tsl_bench(bench_conversation
    SOURCES bench_conversation.cpp busy_processor.cpp runtime_decode_waits.cpp
    DEPS tsl_replay tsl_stt_selection tsl_tiny_whisper_model ${CMAKE_DL_LIBS})
add_dependencies(bench_conversation tsl_nemo_runtime tsl_audiocpp_runtime)
# The runtimes' record of their finals' waits (decode_waits.h), read through dlsym.
target_include_directories(bench_conversation PRIVATE ${PROJECT_SOURCE_DIR}/standins/stt)
target_compile_definitions(bench_conversation PRIVATE
    TSL_NEMO_RUNTIME_FILE="$<TARGET_FILE:tsl_nemo_runtime>"
    TSL_AUDIOCPP_RUNTIME_FILE="$<TARGET_FILE:tsl_audiocpp_runtime>")
