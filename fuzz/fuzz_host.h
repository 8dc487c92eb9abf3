// What the fuzz targets share: the module loaded as a host loads it, and a
// check that turns a broken promise into a crash libFuzzer records.
#ifndef CRI_FUZZ_FUZZ_HOST_H_
#define CRI_FUZZ_FUZZ_HOST_H_

#include <chrono>
#include <memory>
#include <string>

#include "client/ICRIInterfaceBase.h"

namespace cri_support::fuzz {

using ClientPtr = std::unique_ptr<ICRIInterfaceBase>;

// A new client of the module at CRI_MODULE_PATH (loaded once, never unloaded).
ClientPtr NewClient();

// Prints `what` and aborts unless `ok`.
void Check(bool ok, const std::string& what);

// Milliseconds since `start`.
inline long long ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// True when every field of `info` holds its default.
bool IsDefault(const ContainerdNativeInfo& info);

// A record with every field set, to see that a call resets it.
ContainerdNativeInfo FilledInfo();

}  // namespace cri_support::fuzz

#endif  // CRI_FUZZ_FUZZ_HOST_H_
