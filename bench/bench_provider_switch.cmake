# A provider switch through the activation's body with the real stand-in broker: the choice saved,
# the replacement started and ready, the old broker stopped.
if(TARGET tessaline_broker)
    tsl_bench(bench_provider_switch
        SOURCES bench_provider_switch.cpp
        DEPS tsl_app_providers tsl_settings tsl_fixture_broker)
    add_dependencies(bench_provider_switch tessaline_broker)
endif()
