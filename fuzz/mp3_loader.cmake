# The loader's own source with the system's libmpg123 (the library itself is not instrumented).
pkg_check_modules(TSL_FUZZ_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
tsl_fuzz(fuzz_mp3_loader
    SOURCES mp3_loader_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/audio/mp3_file_loader.cpp
    DEPS tsl_audio PkgConfig::TSL_FUZZ_MPG123)
