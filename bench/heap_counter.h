// Counts the bytes the process holds on the heap, by replacing malloc and its
// relatives with versions that forward to glibc and keep a running total.
// Linked only into bench_scale, whose fake servers live in another process, so
// the total is the host's, the module's and gRPC's own.
#ifndef CRI_BENCH_HEAP_COUNTER_H_
#define CRI_BENCH_HEAP_COUNTER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes held now (usable sizes of the live blocks).
int64_t HeapLiveBytes(void);
// Starts a new peak at the bytes held now.
void HeapResetPeak(void);
// The most bytes held at once since the last HeapResetPeak.
int64_t HeapPeakBytes(void);

#ifdef __cplusplus
}
#endif

#endif  // CRI_BENCH_HEAP_COUNTER_H_
