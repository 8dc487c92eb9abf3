// Counts the bytes the process holds on the heap, by replacing malloc and its
// relatives with versions that forward to glibc and keep a running total.
// Linked only into the heap programs (bench_heap_<side>), whose fake node
// lives in another process, so the total is the host side's and gRPC's own.
#ifndef CRI_BENCH_HEAP_COUNTER_H_
#define CRI_BENCH_HEAP_COUNTER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes held now: the live blocks with their size words.
int64_t HeapLiveBytes(void);
// Starts a new peak at the bytes held now.
void HeapResetPeak(void);
// The most bytes held at once since the last HeapResetPeak.
int64_t HeapPeakBytes(void);

#ifdef __cplusplus
}
#endif

#endif  // CRI_BENCH_HEAP_COUNTER_H_
