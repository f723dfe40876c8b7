# The live pipeline's own latency: from the moment voice-activity detection releases an utterance
# to the emitted final "transcript-segment", with engines that answer at once.
tsl_bench(bench_pipeline
    SOURCES bench_pipeline.cpp
    DEPS tsl_app_pipeline tsl_scripted_capture)
