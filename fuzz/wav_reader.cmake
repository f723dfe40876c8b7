# The WAV reader and the conversions of a loaded file, without the capture code of src/audio.
tsl_fuzz(fuzz_wav_reader
    SOURCES wav_reader_fuzz.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/downmix.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/finite_samples.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/linear_resampler.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/wav_file_loader.cpp
        ${PROJECT_SOURCE_DIR}/src/audio/wav_reader.cpp
    DEPS tsl_common)
