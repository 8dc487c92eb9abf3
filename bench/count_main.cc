// Makes one operation of operations.h a given number of times, for counting
// the instructions of this side under valgrind:
//
//   bench_count_<side> OPERATION CALLS
//
// The node runs in a process of its own, started with exec, so valgrind
// (without --trace-children) counts this process alone: the host side and
// gRPC's client, every thread. Setting up, connecting and two warm-up calls
// come first, so the difference between two call counts is CALLS calls and
// nothing else.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/node_process.h"
#include "bench/operations.h"

namespace cri_support::bench {
namespace {

constexpr int kWarmUpCalls = 2;

int Main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OPERATION CALLS\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const long calls = std::strtol(argv[2], nullptr, 10);
  NodeProcess node;
  for (const Operation& operation : Operations()) {
    if (operation.name != name) continue;
    std::string error;
    const Call call = operation.make(node.Targets(), error);
    for (long i = 0; call && i < kWarmUpCalls + calls; ++i) {
      if (!call(error)) break;
      error.clear();
    }
    if (!call || !error.empty()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "no operation %s\n", name.c_str());
  return 2;
}

}  // namespace
}  // namespace cri_support::bench

int main(int argc, char** argv) { return cri_support::bench::Main(argc, argv); }
