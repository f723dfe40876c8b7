# The bridge's message reader only, without the desktop host.
tsl_fuzz(fuzz_page_call
    SOURCES page_call_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/app/desktop/bridge_message.cpp
        ${PROJECT_SOURCE_DIR}/src/app/wire/json_reading.cpp
    DEPS tsl_common nlohmann_json::nlohmann_json)
