// InspectNativeContainer as a host calls it, for the native lookup suites.
#ifndef CRI_TESTS_NATIVE_HOST_H_
#define CRI_TESTS_NATIVE_HOST_H_

#include <string>

#include "tests/module_host.h"

namespace cri_support::test {

// Deadline and receive limit for calls that are meant to succeed.
constexpr unsigned int kNativeTimeoutMs = 5000;
constexpr unsigned int kNativeMaxRecv = 4u * 1024 * 1024;

// What the host passes to one lookup.
struct NativeCall {
  std::string socket_path;
  std::string container_namespace = "k8s.io";
  std::string container_id = "c1";
  unsigned int timeout_ms = kNativeTimeoutMs;
  unsigned int max_recv_bytes = kNativeMaxRecv;
};

// What the host gets back, apart from the record.
struct NativeResult {
  bool ok = false;
  unsigned int code = 0;
  std::string message;
};

// Calls InspectNativeContainer with `info` as the record. The error outputs
// start out stale, so a lookup that forgets to reset them shows.
inline NativeResult InspectNative(ICRIInterfaceBase& client, const NativeCall& call,
                                  ContainerdNativeInfo& info) {
  NativeResult result;
  result.code = 99;
  result.message = "stale message from the host";
  result.ok = client.InspectNativeContainer(call.socket_path, call.container_namespace,
                                            call.container_id, info, result.code, result.message,
                                            call.timeout_ms, call.max_recv_bytes);
  return result;
}

inline NativeResult InspectNative(ICRIInterfaceBase& client, const NativeCall& call) {
  ContainerdNativeInfo info;
  return InspectNative(client, call, info);
}

}  // namespace cri_support::test

#endif  // CRI_TESTS_NATIVE_HOST_H_
