# Pins of the pilot runtimes and models, compiled into a program as data of the build.
#
# The model pins of the product are the published digests of the whisper.cpp model files that
# scripts/fetch-model installs (ggml-base.bin at the Nemotron and Parakeet paths, ggml-small.bin at
# the Qwen path), at this revision of the model repository.
set(TSL_PUBLISHED_MODEL_REVISION 5359861c739e955e79d9a303bcbc70fb988958b1)
set(TSL_PUBLISHED_BASE_SHA256 60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe)
set(TSL_PUBLISHED_SMALL_SHA256 1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b)

# tsl_generate_pilot_pins(<output.cpp> <function>
#     NEMO_RUNTIME <file> QWEN_RUNTIME <file> [DEPENDS <targets or files>...]
#     for each of PARAKEET, NEMOTRON, QWEN: <X>_MODEL_FILE <file>, or <X>_MODEL_SHA256 <hex> and
#     <X>_MODEL_REVISION <hex>)
# writes <output.cpp> defining `const tsl::stt::PilotPins& <function>()` once the files exist: a
# file's pin is its SHA-256, its revision the SHA-1 of its bytes.
function(tsl_generate_pilot_pins output function)
    set(single NEMO_RUNTIME QWEN_RUNTIME)
    foreach(model PARAKEET NEMOTRON QWEN)
        list(APPEND single ${model}_MODEL_FILE ${model}_MODEL_SHA256 ${model}_MODEL_REVISION)
    endforeach()
    cmake_parse_arguments(ARG "" "${single}" "DEPENDS" ${ARGN})
    set(definitions -DOUTPUT=${output} -DFUNCTION=${function})
    set(depends ${ARG_DEPENDS})
    foreach(name ${single})
        if(DEFINED ARG_${name})
            list(APPEND definitions -D${name}=${ARG_${name}})
            if(name MATCHES "_FILE$|RUNTIME$")
                list(APPEND depends ${ARG_${name}})
            endif()
        endif()
    endforeach()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} ${definitions} -P ${PROJECT_SOURCE_DIR}/cmake/generate_pilot_pins.cmake
        DEPENDS ${depends} ${PROJECT_SOURCE_DIR}/cmake/generate_pilot_pins.cmake
        COMMENT "Pinning the pilot runtimes and models in ${function}"
        VERBATIM)
endfunction()
