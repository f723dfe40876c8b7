# From a request to the first delta received, with the offline mock through the real stand-in
# broker started the way the application starts it; and the start itself until ready.
if(TARGET tsl_broker_client)
    tsl_bench(bench_broker
        SOURCES bench_broker.cpp
        DEPS tsl_broker tsl_broker_client)
    add_dependencies(bench_broker tessaline_broker)
endif()
