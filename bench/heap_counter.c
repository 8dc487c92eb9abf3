/*
 * Replaces the C allocation functions with wrappers over glibc's internal entry points, keeping
 * two process-wide atomic totals: bytes held now and their peak. Blocks are added after glibc
 * hands them out and subtracted by the same measure when they go back. Updates are relaxed because
 * only the totals matter, not the ordering of other memory.
 */
#include "bench/heap_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stddef.h>
#include <unistd.h>

// glibc's own allocator, which the replacements below forward to.
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

// What the allocator holds for a block: its usable size and the size word in
// front of it. Counting usable sizes alone would make many small blocks look
// cheaper than the same bytes in a few large ones.
static int64_t Held(void* ptr) { return (int64_t)(malloc_usable_size(ptr) + sizeof(size_t)); }

static _Atomic int64_t live_bytes;
static _Atomic int64_t peak_bytes;

static void* Counted(void* ptr) {
  if (ptr == NULL) return NULL;
  int64_t size = Held(ptr);
  int64_t now = atomic_fetch_add_explicit(&live_bytes, size, memory_order_relaxed) + size;
  int64_t peak = atomic_load_explicit(&peak_bytes, memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once this thread stores its total or
  // another has stored one at least as high.
  while (now > peak && !atomic_compare_exchange_weak_explicit(
                           &peak_bytes, &peak, now, memory_order_relaxed, memory_order_relaxed)) {
  }
  return ptr;
}

static void Uncounted(void* ptr) {
  if (ptr == NULL) return;
  atomic_fetch_sub_explicit(&live_bytes, Held(ptr), memory_order_relaxed);
}

int64_t HeapLiveBytes(void) { return atomic_load_explicit(&live_bytes, memory_order_relaxed); }

void HeapResetPeak(void) {
  atomic_store_explicit(&peak_bytes, HeapLiveBytes(), memory_order_relaxed);
}

int64_t HeapPeakBytes(void) { return atomic_load_explicit(&peak_bytes, memory_order_relaxed); }

void* malloc(size_t size) { return Counted(__libc_malloc(size)); }

void free(void* ptr) {
  // Must come before the free, since the size is read from the block itself.
  Uncounted(ptr);
  __libc_free(ptr);
}

void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }

void* realloc(void* ptr, size_t size) {
  if (ptr == NULL) return malloc(size);
  if (size == 0) {
    free(ptr);
    return NULL;
  }
  // Read before the move, because afterwards `ptr` may be gone. Growing a block from 32 held bytes
  // to 112 subtracts 32, then adds 112.
  int64_t old_size = Held(ptr);
  void* moved = __libc_realloc(ptr, size);
  if (moved == NULL) return NULL;  // the old block is still held
  atomic_fetch_sub_explicit(&live_bytes, old_size, memory_order_relaxed);
  return Counted(moved);
}

void* reallocarray(void* ptr, size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(ptr, total);
}

void* memalign(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  // Alignment 24 passes the first test on a 64-bit system but fails the second, as 24 & 23 is 16.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* ptr = memalign(alignment, size);
  if (ptr == NULL) return ENOMEM;
  *out = ptr;
  return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  return memalign(page, (size + page - 1) / page * page);
}
