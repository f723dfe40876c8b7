# whisper.cpp 1.9.1 with ggml, from the source tree that scripts/setup fetched and checked.
set(TSL_WHISPER_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${TSL_WHISPER_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "whisper.cpp source not found at ${TSL_WHISPER_DIR}; run scripts/setup first")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
# The program is always built from source on the machine that runs it, so ggml's kernels are compiled
# for this processor's own vector units, and its matrix products go through the tiled kernels of
# GGML_LLAMAFILE: together they make a full-window encoder pass of the base-size model about 2.5
# times cheaper than the portable AVX2 build.
set(GGML_NATIVE ON CACHE BOOL "" FORCE)
set(GGML_LLAMAFILE ON CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_subdirectory(${TSL_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)

# The third-party sources compile without their warnings (GCC 12 reports hundreds inside its own
# AVX-512 intrinsics as ggml inlines them), so a build shows only what the project's own code
# says; the project's targets keep their warnings.
function(tsl_silence_warnings_below directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
            target_compile_options(${target} PRIVATE -w)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory ${subdirectories})
        tsl_silence_warnings_below(${subdirectory})
    endforeach()
endfunction()
tsl_silence_warnings_below(${TSL_WHISPER_DIR})

# Our one change to the checked source (the patch file says what it changes and why): applied to a
# copy of src/whisper.cpp in the build tree, which the whisper target compiles instead; the source
# tree stays as scripts/setup checked it. The copy is rewritten only when its text changes.
set(TSL_WHISPER_PATCH ${CMAKE_CURRENT_LIST_DIR}/whisper-abort-at-graph-steps.patch)
set(TSL_WHISPER_PATCHED ${CMAKE_BINARY_DIR}/whisper-patched)
file(REMOVE_RECURSE ${TSL_WHISPER_PATCHED}/work)
file(MAKE_DIRECTORY ${TSL_WHISPER_PATCHED}/work/src)
file(COPY_FILE ${TSL_WHISPER_DIR}/src/whisper.cpp ${TSL_WHISPER_PATCHED}/work/src/whisper.cpp)
execute_process(
    COMMAND patch --batch --forward --quiet -p1 -d ${TSL_WHISPER_PATCHED}/work -i ${TSL_WHISPER_PATCH}
    RESULT_VARIABLE tsl_whisper_patch_status
    OUTPUT_VARIABLE tsl_whisper_patch_output
    ERROR_VARIABLE tsl_whisper_patch_output)
if(NOT tsl_whisper_patch_status EQUAL 0)
    message(FATAL_ERROR "${TSL_WHISPER_PATCH} does not apply to ${TSL_WHISPER_DIR}/src/whisper.cpp "
        "(run scripts/setup for the pinned source): ${tsl_whisper_patch_output}")
endif()
file(COPY_FILE ${TSL_WHISPER_PATCHED}/work/src/whisper.cpp ${TSL_WHISPER_PATCHED}/whisper.cpp
    ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE ${TSL_WHISPER_PATCHED}/work)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TSL_WHISPER_PATCH}
    ${TSL_WHISPER_DIR}/src/whisper.cpp)
get_target_property(tsl_whisper_sources whisper SOURCES)
list(REMOVE_ITEM tsl_whisper_sources whisper.cpp)
list(APPEND tsl_whisper_sources ${TSL_WHISPER_PATCHED}/whisper.cpp)
set_property(TARGET whisper PROPERTY SOURCES ${tsl_whisper_sources})
