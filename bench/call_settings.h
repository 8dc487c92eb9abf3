// Arguments every benchmark passes, the same on the module side and the bare side.
#ifndef CRI_BENCH_CALL_SETTINGS_H_
#define CRI_BENCH_CALL_SETTINGS_H_

namespace cri_support::bench {

inline constexpr unsigned kTimeoutSeconds = 5;       // CRI calls
inline constexpr unsigned kNativeTimeoutMs = 5000;   // containerd calls
inline constexpr unsigned kMaxRecvBytes = 4u << 20;  // gRPC's default receive limit

}  // namespace cri_support::bench

#endif  // CRI_BENCH_CALL_SETTINGS_H_
