#include "containerd/native_arguments.h"

#include <algorithm>
#include <cstddef>

namespace cri::native {
namespace {

constexpr char kLongPrefix[] = "unix://";
constexpr char kShortPrefix[] = "unix:";
constexpr size_t kMaxSocketPathBytes = 4096;
constexpr size_t kMaxTokenBytes = 256;
constexpr unsigned int kMaxTimeoutMs = 60000;
constexpr unsigned int kMaxRecvBytes = 16u * 1024 * 1024;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool IsControlByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte <= 0x1F || byte == 0x7F;
}

// gRPC reads the target as a URI: it would decode "%41" to "A" and end the
// path at '?' or '#'. Encoding exactly those three keeps the path the host named.
std::string EscapeForUri(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    switch (c) {
      case '%':
        escaped += "%25";
        break;
      case '?':
        escaped += "%3F";
        break;
      case '#':
        escaped += "%23";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

bool BuildUnixTarget(const std::string& socket_path, std::string& target) {
  std::string path = socket_path;
  // Only one prefix comes off: "unix:unix:///x" is not a path.
  if (StartsWith(path, kLongPrefix)) {
    path.erase(0, std::char_traits<char>::length(kLongPrefix));
  } else if (StartsWith(path, kShortPrefix)) {
    path.erase(0, std::char_traits<char>::length(kShortPrefix));
  }
  if (path.empty() || path[0] != '/' || path.size() > kMaxSocketPathBytes) return false;
  if (std::any_of(path.begin(), path.end(), IsControlByte)) return false;
  // gRPC splits a Unix target into several addresses at every ',' (after
  // percent-decoding, so no escape helps): such a path could reach another socket.
  if (path.find(',') != std::string::npos) return false;
  // gRPC writes the address back as "unix:" + path, so "//x/y" would turn into
  // authority "x" and path "/y". Linux reads any run of leading slashes as one.
  const std::string::size_type first_name_byte = path.find_first_not_of('/');
  if (first_name_byte == std::string::npos) return false;  // the root alone
  path.erase(0, first_name_byte - 1);
  target = kLongPrefix + EscapeForUri(path);
  return true;
}

bool IsValidNativeToken(const std::string& candidate) {
  if (candidate.empty() || candidate.size() > kMaxTokenBytes) return false;
  return std::all_of(candidate.begin(), candidate.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E && byte != '/';
  });
}

bool AreValidNativeLimits(unsigned int timeout_ms, unsigned int max_recv_bytes) {
  return timeout_ms >= 1 && timeout_ms <= kMaxTimeoutMs && max_recv_bytes >= 1 &&
         max_recv_bytes <= kMaxRecvBytes;
}

}  // namespace cri::native
