tsl_fuzz(fuzz_sse_parser
    SOURCES sse_parser_fuzz.cpp ${PROJECT_SOURCE_DIR}/standins/broker/sse_parser.cpp)
target_include_directories(fuzz_sse_parser PRIVATE ${PROJECT_SOURCE_DIR})
