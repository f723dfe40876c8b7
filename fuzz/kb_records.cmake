# The record readers and writers only, without the folder walk and its libraries.
tsl_fuzz(fuzz_kb_records
    SOURCES kb_records_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/kb/kb_json.cpp
        ${PROJECT_SOURCE_DIR}/src/kb/kb_records.cpp
    DEPS tsl_common nlohmann_json::nlohmann_json)
