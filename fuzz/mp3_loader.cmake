# The loader's own source and the conversions it applies, with the system's libmpg123 (the library
# itself is not instrumented), without the capture code of src/audio.
pkg_check_modules(TSL_FUZZ_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
tsl_fuzz(fuzz_mp3_loader
    SOURCES mp3_loader_fuzz.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/downmix.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/finite_samples.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/linear_resampler.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/mp3_file_loader.cpp
    DEPS tsl_common PkgConfig::TSL_FUZZ_MPG123)
