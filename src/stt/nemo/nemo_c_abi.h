#pragma once
/* The stable v1 C ABI of the NeMo-Speech runtime: the 16 exports and the option records, as both
 * the program and our runtime see them. Little-endian x86-64; strings are UTF-8 and
 * NUL-terminated; a status is 0 for success. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Passed to nemo_speech_asr_create; the program owns it for the call only. */
typedef struct NemoCreateOptions {
    uint64_t size;         /* 80 */
    const void* compute;   /* NemoComputeBlock */
    const void* model;     /* NemoModelBlock */
    const void* streaming; /* NemoStreamingBlock, or null for a batch model */
    uint8_t reserved[48];
} NemoCreateOptions;

typedef struct NemoComputeBlock {
    uint64_t size;   /* 16 */
    int32_t threads; /* -1: the runtime chooses */
    uint32_t padding;
} NemoComputeBlock;

typedef struct NemoModelBlock {
    uint64_t size; /* 24 */
    const char* model_path;
    uint64_t reserved;
} NemoModelBlock;

typedef struct NemoStreamingBlock {
    uint64_t size; /* 24 */
    float chunk_seconds;
    float left_context_seconds;
    float right_context_seconds;
    uint32_t lookahead_chunks;
} NemoStreamingBlock;

/* Filled by nemo_speech_asr_recognition_options_default; the program then sets three fields. */
typedef struct NemoRecognitionOptions {
    uint64_t size; /* 72 */
    uint64_t reserved0;
    const char* language; /* null: the runtime's own choice */
    uint8_t emit_partials;
    uint8_t reserved1;
    uint16_t channels;
    uint8_t reserved2[44];
} NemoRecognitionOptions;

#ifdef __cplusplus
static_assert(sizeof(NemoCreateOptions) == 80, "NemoCreateOptions is 80 bytes");
static_assert(offsetof(NemoCreateOptions, streaming) == 24, "block C at 24");
static_assert(sizeof(NemoComputeBlock) == 16 && offsetof(NemoComputeBlock, threads) == 8, "A");
static_assert(sizeof(NemoModelBlock) == 24 && offsetof(NemoModelBlock, model_path) == 8, "B");
static_assert(sizeof(NemoStreamingBlock) == 24 && offsetof(NemoStreamingBlock, chunk_seconds) == 8,
              "C");
static_assert(sizeof(NemoRecognitionOptions) == 72, "NemoRecognitionOptions is 72 bytes");
static_assert(offsetof(NemoRecognitionOptions, language) == 16, "language at 16");
static_assert(offsetof(NemoRecognitionOptions, emit_partials) == 24, "partials at 24");
static_assert(offsetof(NemoRecognitionOptions, channels) == 26, "channels at 26");
#endif

typedef void (*nemo_options_default_fn)(NemoRecognitionOptions* options);
typedef int32_t (*nemo_create_fn)(const NemoCreateOptions* options, void** recognizer);
typedef void (*nemo_destroy_fn)(void* recognizer);
typedef int32_t (*nemo_recognize_f32_fn)(void* recognizer, const NemoRecognitionOptions* options,
                                         const float* samples, uint64_t count, int32_t sample_rate,
                                         void** result);
typedef int32_t (*nemo_streaming_recognize_fn)(void* recognizer,
                                               const NemoRecognitionOptions* options,
                                               void** stream);
typedef int32_t (*nemo_stream_push_f32_fn)(void* stream, const float* samples, uint64_t count,
                                           int32_t sample_rate);
typedef int32_t (*nemo_stream_fn)(void* stream);
typedef int32_t (*nemo_stream_next_fn)(void* stream, void** result);
typedef void (*nemo_stream_close_fn)(void* stream);
typedef uint8_t (*nemo_result_is_final_fn)(void* result);
typedef uint64_t (*nemo_result_alternative_count_fn)(void* result);
typedef const char* (*nemo_result_transcript_fn)(void* result, uint64_t index);
typedef void (*nemo_result_destroy_fn)(void* result);
typedef const char* (*nemo_text_fn)(void);

#ifdef __cplusplus
}
#endif
