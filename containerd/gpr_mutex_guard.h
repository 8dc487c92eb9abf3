// GprMutexGuard: holds a gpr_mu for the lifetime of a scope.
#ifndef CRI_CONTAINERD_GPR_MUTEX_GUARD_H_
#define CRI_CONTAINERD_GPR_MUTEX_GUARD_H_

#include <grpc/support/sync.h>

// gRPC's gpr_mu lives in an uninstrumented library, so ThreadSanitizer cannot
// see it order the critical sections. A TSan build tells TSan about every lock
// and unlock itself; other builds compile the hooks away.
#if defined(__SANITIZE_THREAD__)
#define CRI_GPR_MUTEX_GUARD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CRI_GPR_MUTEX_GUARD_TSAN 1
#endif
#endif

#ifdef CRI_GPR_MUTEX_GUARD_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// Takes `mu` on construction and releases it on destruction, so every way out
// of the scope, an exception included, lets go of the lock.
class GprMutexGuard {
 public:
  explicit GprMutexGuard(gpr_mu* mu) : mu_(mu) {
#ifdef CRI_GPR_MUTEX_GUARD_TSAN
    __tsan_mutex_pre_lock(mu_, 0);
#endif
    gpr_mu_lock(mu_);
#ifdef CRI_GPR_MUTEX_GUARD_TSAN
    __tsan_mutex_post_lock(mu_, 0, 0);
#endif
  }

  ~GprMutexGuard() {
#ifdef CRI_GPR_MUTEX_GUARD_TSAN
    __tsan_mutex_pre_unlock(mu_, 0);
#endif
    gpr_mu_unlock(mu_);
#ifdef CRI_GPR_MUTEX_GUARD_TSAN
    __tsan_mutex_post_unlock(mu_, 0);
#endif
  }

  // Destroys `mu`, which no guard may hold. A TSan build forgets the mutex
  // too, so one made later at the same address starts with a fresh state.
  static void Destroy(gpr_mu* mu) {
#ifdef CRI_GPR_MUTEX_GUARD_TSAN
    __tsan_mutex_destroy(mu, 0);
#endif
    gpr_mu_destroy(mu);
  }

  GprMutexGuard(const GprMutexGuard&) = delete;
  GprMutexGuard& operator=(const GprMutexGuard&) = delete;

 private:
  gpr_mu* const mu_;
};

#undef CRI_GPR_MUTEX_GUARD_TSAN

#endif  // CRI_CONTAINERD_GPR_MUTEX_GUARD_H_
