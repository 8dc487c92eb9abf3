#include "containerd/native_arguments.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace cri::native {
namespace {

constexpr std::string_view kLongPrefix = "unix://";
constexpr std::string_view kShortPrefix = "unix:";
constexpr size_t kMaxSocketPathBytes = 4096;
constexpr size_t kMaxTokenBytes = 256;
constexpr unsigned int kMaxTimeoutMs = 60000;
constexpr unsigned int kMaxRecvBytes = 16u * 1024 * 1024;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What a byte of a socket path asks for. gRPC reads the target as a URI: it
// would decode "%41" to "A" and end the path at '?' or '#', so encoding
// exactly those three keeps the path the host named. It splits a Unix target
// into several addresses at every ',' (after percent-decoding, so no escape
// helps): such a path could reach another socket.
enum class PathByte : unsigned char { kKept, kEscaped, kRefused };

constexpr std::array<PathByte, 256> PathByteTable() {
  std::array<PathByte, 256> table{};
  for (int byte = 0; byte <= 0x1F; ++byte) table[byte] = PathByte::kRefused;
  table[0x7F] = PathByte::kRefused;
  table[','] = PathByte::kRefused;
  table['%'] = table['?'] = table['#'] = PathByte::kEscaped;
  return table;
}
constexpr std::array<PathByte, 256> kPathBytes = PathByteTable();

PathByte ClassOf(char c) { return kPathBytes[static_cast<unsigned char>(c)]; }

// Bytes of a namespace or container id: printable ASCII without space or '/'.
constexpr std::array<bool, 256> TokenByteTable() {
  std::array<bool, 256> table{};
  for (int byte = 0x21; byte <= 0x7E; ++byte) table[byte] = byte != '/';
  return table;
}
constexpr std::array<bool, 256> kTokenBytes = TokenByteTable();

void AppendEscapedForUri(std::string_view path, std::string& out) {
  for (char c : path) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

bool BuildUnixTarget(const std::string& socket_path, std::string& target) {
  std::string_view path = socket_path;
  // Only one prefix comes off: "unix:unix:///x" is not a path.
  if (StartsWith(path, kLongPrefix)) {
    path.remove_prefix(kLongPrefix.size());
  } else if (StartsWith(path, kShortPrefix)) {
    path.remove_prefix(kShortPrefix.size());
  }
  if (path.empty() || path[0] != '/' || path.size() > kMaxSocketPathBytes) return false;
  bool needs_escape = false;
  for (char c : path) {
    const PathByte byte = ClassOf(c);
    if (byte == PathByte::kRefused) return false;
    needs_escape |= byte == PathByte::kEscaped;
  }
  // gRPC writes the address back as "unix:" + path, so "//x/y" would turn into
  // authority "x" and path "/y". Linux reads any run of leading slashes as one.
  const std::string_view::size_type first_name_byte = path.find_first_not_of('/');
  if (first_name_byte == std::string_view::npos) return false;  // the root alone
  path.remove_prefix(first_name_byte - 1);
  // Built apart: `socket_path` and `target` may be one string.
  std::string built;
  built.reserve(kLongPrefix.size() + path.size());
  built.append(kLongPrefix);
  if (needs_escape) {
    AppendEscapedForUri(path, built);
  } else {
    built.append(path);
  }
  target = std::move(built);
  return true;
}

bool IsValidNativeToken(const std::string& candidate) {
  if (candidate.empty() || candidate.size() > kMaxTokenBytes) return false;
  return std::all_of(candidate.begin(), candidate.end(),
                     [](char c) { return kTokenBytes[static_cast<unsigned char>(c)]; });
}

bool AreValidNativeLimits(unsigned int timeout_ms, unsigned int max_recv_bytes) {
  return timeout_ms >= 1 && timeout_ms <= kMaxTimeoutMs && max_recv_bytes >= 1 &&
         max_recv_bytes <= kMaxRecvBytes;
}

}  // namespace cri::native
