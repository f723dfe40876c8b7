# The replay pipeline: a 30 s pair through the capture loop with engines that answer at once and
# no pacing (goal: at least 200 times faster than real time), and the feeder's drift from its
# 30 ms schedule over 30 s (goal: under 30 ms).
tsl_bench(bench_replay
    SOURCES bench_replay.cpp
    DEPS tsl_replay)
