# The stand-in broker's own sources, without its network and provider code.
tsl_fuzz(fuzz_broker_frames
    SOURCES broker_frames_fuzz.cpp
        ${PROJECT_SOURCE_DIR}/standins/broker/frame_assembler.cpp
        ${PROJECT_SOURCE_DIR}/standins/broker/protocol.cpp
        ${PROJECT_SOURCE_DIR}/standins/broker/session_proof.cpp
    DEPS tsl_common nlohmann_json::nlohmann_json)
target_include_directories(fuzz_broker_frames PRIVATE ${PROJECT_SOURCE_DIR})
