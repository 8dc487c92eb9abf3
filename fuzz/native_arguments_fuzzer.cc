// Fuzzes the argument checks of InspectNativeContainer through the interface:
// socket path, namespace, id, timeout and receive limit come from the input.
// Every path that passes the checks points into an empty temporary directory,
// so nothing answers and an accepted call must fail at once with gRPC's own
// code; a rejected one must give code 3 with the message of the first rule
// broken. Either way the record ends at its defaults.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_host.h"

namespace {

constexpr char kBadPath[] = "containerd native: expected an absolute Unix socket path";
constexpr char kBadArguments[] =
    "containerd native: invalid namespace, id, timeout or receive limit";
// The longest path a Unix socket address holds (sun_path less its NUL).
constexpr size_t kMaxSunPath = 107;
// Nothing listens, so even a call allowed a minute returns at once.
constexpr long long kPromptMs = 3000;

// The rules, restated independently of the module, as the oracle.
std::string PathAfterPrefix(const std::string& socket_path) {
  if (socket_path.rfind("unix://", 0) == 0) return socket_path.substr(7);
  if (socket_path.rfind("unix:", 0) == 0) return socket_path.substr(5);
  return socket_path;
}

// The path gRPC is given: leading slashes count once.
std::string CollapsedPath(const std::string& socket_path) {
  std::string path = PathAfterPrefix(socket_path);
  while (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  return path;
}

bool PathAccepted(const std::string& socket_path) {
  const std::string path = PathAfterPrefix(socket_path);
  if (path.empty() || path.size() > 4096 || path[0] != '/') return false;
  if (CollapsedPath(socket_path).size() < 2) return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F || c == ',') return false;
  }
  return true;
}

bool TokenAccepted(const std::string& token) {
  if (token.empty() || token.size() > 256) return false;
  for (unsigned char c : token) {
    if (c < 0x21 || c > 0x7E || c == '/') return false;
  }
  return true;
}

// The codes a call to an accepted path where nothing listens may end with.
// gRPC reads the target as a URI: the path ends at a '?' or '#', and a query
// or fragment it cannot parse, like a path too long for a socket address,
// makes a channel that fails every call with code 2. Otherwise the connection
// fails (14), or the deadline passes first (4).
std::set<unsigned> ExpectedCallCodes(const std::string& socket_path) {
  const std::string path = CollapsedPath(socket_path);
  if (path.find_first_of("?#") != std::string::npos) return {2, 4, 14};
  if (path.size() > kMaxSunPath) return {2};
  return {4, 14};
}

const std::string& EmptyDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/cri-fuzz.XXXXXX";
    cri_support::fuzz::Check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    std::string* d = new std::string(tmpl);
    atexit([] { rmdir(EmptyDir().c_str()); });
    return d;
  }();
  return *dir;
}

// A string from the input, sometimes padded to reach the length limits.
std::string Text(FuzzedDataProvider& in, size_t max_pad) {
  std::string text = in.ConsumeRandomLengthString(512);
  if (in.ConsumeBool()) text.append(in.ConsumeIntegralInRange<size_t>(0, max_pad), 'p');
  return text;
}

// The socket path to pass: taken from the input, but a path that the checks
// accept is moved into the empty directory, and loses its dots and percent
// signs (gRPC decodes %2e), so it cannot climb out of it.
std::string SocketPath(FuzzedDataProvider& in) {
  static const char* const kPrefixes[] = {"", "unix:", "unix://"};
  const std::string prefix = kPrefixes[in.ConsumeIntegralInRange<int>(0, 2)];
  std::string path = prefix + Text(in, 4200);
  if (!PathAccepted(path)) return path;
  std::string tail = PathAfterPrefix(path);
  for (char& c : tail) {
    if (c == '.' || c == '%') c = '_';
  }
  return prefix + EmptyDir() + tail;
}

unsigned Limit(FuzzedDataProvider& in, std::initializer_list<unsigned> edges) {
  if (in.ConsumeBool()) return in.ConsumeIntegral<unsigned>();
  const int pick = in.ConsumeIntegralInRange<int>(0, static_cast<int>(edges.size()) - 1);
  return *(edges.begin() + pick);
}

void OneCall(ICRIInterfaceBase& client, FuzzedDataProvider& in) {
  const std::string socket_path = SocketPath(in);
  const std::string ns = Text(in, 300);
  const std::string id = Text(in, 300);
  const unsigned timeout_ms = Limit(in, {0, 1, 2, 20, 59999, 60000, 60001, UINT_MAX});
  const unsigned max_recv =
      Limit(in, {0, 1, 4096, 16777215, 16777216, 16777217, 1u << 31, UINT_MAX});

  ContainerdNativeInfo info = cri_support::fuzz::FilledInfo();
  unsigned int code = 99;
  std::string message = "stale";
  const auto start = std::chrono::steady_clock::now();
  const bool ok =
      client.InspectNativeContainer(socket_path, ns, id, info, code, message, timeout_ms, max_recv);
  const long long elapsed = cri_support::fuzz::ElapsedMs(start);

  cri_support::fuzz::Check(!ok, "a lookup with no server succeeded");
  cri_support::fuzz::Check(cri_support::fuzz::IsDefault(info),
                           "the record is not at its defaults after a failure");
  if (!PathAccepted(socket_path)) {
    cri_support::fuzz::Check(code == 3 && message == kBadPath,
                             "bad socket path gave " + std::to_string(code) + " " + message);
  } else if (!TokenAccepted(ns) || !TokenAccepted(id) || timeout_ms < 1 || timeout_ms > 60000 ||
             max_recv < 1 || max_recv > 16777216) {
    cri_support::fuzz::Check(code == 3 && message == kBadArguments,
                             "bad argument gave " + std::to_string(code) + " " + message);
  } else {
    cri_support::fuzz::Check(ExpectedCallCodes(socket_path).count(code) == 1,
                             "call to nothing gave " + std::to_string(code) + " " + message);
  }
  cri_support::fuzz::Check(elapsed < kPromptMs, "call took " + std::to_string(elapsed) + " ms");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // A few calls on one client, so that the channel cache is reused and rebuilt.
  cri_support::fuzz::ClientPtr client = cri_support::fuzz::NewClient();
  const int calls = in.ConsumeIntegralInRange<int>(1, 3);
  for (int i = 0; i < calls; ++i) OneCall(*client, in);
  return 0;
}
