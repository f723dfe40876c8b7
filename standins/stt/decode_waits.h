#pragma once
/* What our speech runtimes export besides their C ABI, for benchmarks: how long finals waited for
 * best-effort decodes (partials, their own stream's included) to stop, how many decoded over a
 * window sized to their audio and how many tried the whole window again, since the runtime was
 * loaded. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TslDecodeWaits {
    uint64_t finals;          /* finals decoded */
    uint64_t waited_finals;   /* of them, finals that found best-effort work running */
    uint64_t longest_wait_ns; /* the longest such wait */
    uint64_t total_wait_ns;   /* the sum of such waits */
    uint64_t sized_finals;    /* finals decoded over a window sized to their audio */
    uint64_t whole_retries;   /* finals that tried the whole window again after sized ones */
} TslDecodeWaits;

typedef void (*tsl_standin_decode_waits_fn)(TslDecodeWaits* out);

#ifdef __cplusplus
}
#endif
