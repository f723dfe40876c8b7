# The transcription settings view's reply with all three pilot models installed as 300 MB files:
# availability inspects the files without hashing them.
tsl_bench(bench_stt_settings
    SOURCES bench_stt_settings.cpp
    DEPS tsl_app_session)
