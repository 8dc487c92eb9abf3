// Argument rules of the native container lookup.
#ifndef CRI_CONTAINERD_NATIVE_ARGUMENTS_H_
#define CRI_CONTAINERD_NATIVE_ARGUMENTS_H_

#include <string>

namespace cri::native {

// Turns a socket path (bare, or behind "unix:" or "unix://") into the gRPC
// target "unix://<absolute path>", with leading slashes collapsed to one and
// '%', '?' and '#' percent-encoded, so that gRPC's URI parsing gives back the
// very same file. Returns false and leaves `target` as it was when the path is
// not absolute, names the root alone, exceeds 4096 bytes, or holds a control
// byte or a ',' (which gRPC cannot carry in a Unix path).
bool BuildUnixTarget(const std::string& socket_path, std::string& target);

// True when `candidate` can be a containerd namespace or container id: 1 to 256
// printable ASCII bytes, without space or '/'.
bool IsValidNativeToken(const std::string& candidate);

// True when the deadline (1 to 60000 ms) and the receive limit (1 byte to
// 16 MiB) are in range.
bool AreValidNativeLimits(unsigned int timeout_ms, unsigned int max_recv_bytes);

}  // namespace cri::native

#endif  // CRI_CONTAINERD_NATIVE_ARGUMENTS_H_
