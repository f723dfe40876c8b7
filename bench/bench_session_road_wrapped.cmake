# The whole listening road in the real window: from the moment voice-activity detection releases
# the spoken question to the first streamed delta of its suggestion painted by the page.
if(TARGET tsl_session_road)
    tsl_bench(bench_session_road_wrapped
        SOURCES bench_session_road.cpp
        DEPS tsl_session_road)
    add_dependencies(bench_session_road_wrapped tessaline-client-native tessaline_broker)
endif()
