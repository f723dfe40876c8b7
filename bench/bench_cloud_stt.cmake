# A 5 s utterance through the cloud engine against the fake realtime service on 127.0.0.1 (over
# TLS and over plain ws): from the last sample to the transcript, split into connect, upload and
# wait, and our side without the service's own wait.
if(TARGET tsl_fake_realtime_server)
    tsl_bench(bench_cloud_stt
        SOURCES bench_cloud_stt.cpp
        DEPS tsl_stt_cloud_client tsl_fake_realtime_server tsl_test_support)
endif()
