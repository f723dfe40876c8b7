tsl_fuzz(fuzz_wav_reader SOURCES wav_reader_fuzz.cpp DEPS tsl_audio)
