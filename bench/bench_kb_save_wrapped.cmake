# From the choice of a folder of 2,000 notes in the real window's folder dialog to the source list
# saved and the rebuilt index ready for retrieval, with the whole application on one core.
if(TARGET tsl_kb_road)
    tsl_bench(bench_kb_save_wrapped
        SOURCES bench_kb_save.cpp
        DEPS tsl_kb_road)
    add_dependencies(bench_kb_save_wrapped tessaline-client-native tessaline_broker)
endif()
