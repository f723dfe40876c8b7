# The reader and writer of settings.json with their record and validation code, without the
# start-up steps and the states they fill.
tsl_fuzz(fuzz_settings_reader
    SOURCES settings_reader_fuzz.cpp
        ${PROJECT_SOURCE_DIR}/src/app/settings/settings_json_records.cpp
        ${PROJECT_SOURCE_DIR}/src/app/settings/settings_reader.cpp
        ${PROJECT_SOURCE_DIR}/src/app/settings/settings_validation.cpp
        ${PROJECT_SOURCE_DIR}/src/app/settings/settings_writer.cpp
        ${PROJECT_SOURCE_DIR}/src/app/wire/json_reading.cpp
        ${PROJECT_SOURCE_DIR}/src/app/wire/serialised_enums.cpp
        ${PROJECT_SOURCE_DIR}/src/stt/stt_preference.cpp
    DEPS tsl_provider_catalogue tsl_common nlohmann_json::nlohmann_json)
