/*
 * Describes the function pointer types and option records through which a separately loaded
 * library is called. Handles build on each other: a registry loads a model, a model creates a
 * session, and a session takes a request and then audio. Calls that can fail return a status and
 * hand new objects back through a pointer argument.
 */
#pragma once
/* The C ABI of the audio.cpp runtime: the 25 exports and the records passed to them, as both the
 * program and our runtime see them. Little-endian x86-64; strings are UTF-8 and NUL-terminated;
 * a status is 0 for success; a handle of 0 is never valid. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 8-byte pointer and 24 reserved bytes make up the 32 bytes asserted below. */
typedef struct AudiocppModelLoadOptions {
    const char* family; /* "qwen3_asr" */
    uint8_t reserved[24];
} AudiocppModelLoadOptions;

/* The pointer fills bytes 0 to 7, the reserved field 8 to 11 and the thread count 12 to 15, so
   there is no padding. */
typedef struct AudiocppSessionOptions {
    const char* backend; /* "cpu" */
    int32_t reserved;
    int32_t threads;
} AudiocppSessionOptions;

#ifdef __cplusplus
/* A changed field or a build with 4-byte pointers stops here at compile time, before a wrong
   layout can reach the library. */
static_assert(sizeof(AudiocppModelLoadOptions) == 32, "model load options are 32 bytes");
static_assert(sizeof(AudiocppSessionOptions) == 16 &&
                  offsetof(AudiocppSessionOptions, threads) == 12,
              "session options: thread count at 12");
#endif

typedef uint32_t (*audiocpp_abi_version_fn)(void);
typedef const char* (*audiocpp_text_fn)(void);
typedef int32_t (*audiocpp_registry_create_fn)(const void* reserved, void** registry);
/* Since handles are untyped, the compiler cannot notice one kind being passed to the release
   function of another. */
typedef void (*audiocpp_free_fn)(void* handle);
typedef int32_t (*audiocpp_model_load_fn)(void* registry, const char* path,
                                          const AudiocppModelLoadOptions* options,
                                          const void* reserved, void** model);
typedef const char* (*audiocpp_model_family_fn)(void* model);
typedef int32_t (*audiocpp_model_supports_fn)(void* model, const char* task, const char* mode);
typedef int32_t (*audiocpp_session_create_fn)(void* model, const char* task, const char* mode,
                                              const AudiocppSessionOptions* options,
                                              const void* reserved, void** session);
typedef void* (*audiocpp_request_create_fn)(void);
typedef int32_t (*audiocpp_request_set_text_fn)(void* request, const char* text,
                                                const char* language);
typedef int32_t (*audiocpp_request_set_audio_fn)(void* request, const float* samples,
                                                 uint64_t count, int32_t sample_rate,
                                                 int32_t channels);
typedef int32_t (*audiocpp_stream_start_fn)(void* session, void* request);
typedef int32_t (*audiocpp_stream_push_fn)(void* session, const float* samples, uint64_t count,
                                           int32_t sample_rate, int32_t channels, int64_t offset,
                                           void** event);
typedef int32_t (*audiocpp_stream_next_event_fn)(void* session, void** event);
typedef int32_t (*audiocpp_stream_finish_fn)(void* session, void** result);
typedef int32_t (*audiocpp_stream_reset_fn)(void* session);
/* Both strings come back as pointers, so the caller copies what it wants to keep; read_qwen_result
   accepts a null language. */
typedef int32_t (*audiocpp_result_text_fn)(void* result, const char** text, const char** language);
typedef int32_t (*audiocpp_event_is_final_fn)(void* event);
/* The returned pointer may be null, which read_qwen_event takes as an event without a result. */
typedef void* (*audiocpp_event_as_result_fn)(void* event);

#ifdef __cplusplus
}
#endif
