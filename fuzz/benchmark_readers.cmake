# The benchmark's record readers and report writers, without the scoring runs, the engines and the
# wire library.
set(tsl_fuzz_benchmark_sources
    digest external_hypotheses private_output real_text record_reader
    reference_manifest report_assembly report_json slices transcript_normalization word_runs)
list(TRANSFORM tsl_fuzz_benchmark_sources PREPEND ${PROJECT_SOURCE_DIR}/src/benchmark/)
list(TRANSFORM tsl_fuzz_benchmark_sources APPEND .cpp)
find_package(ICU REQUIRED COMPONENTS uc)
tsl_fuzz(fuzz_benchmark_readers
    SOURCES benchmark_readers_fuzz.cpp ${tsl_fuzz_benchmark_sources}
    DEPS tsl_vad tsl_common ICU::uc OpenSSL::Crypto)
