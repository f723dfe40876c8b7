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
