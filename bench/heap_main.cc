// The heap one call of each operation takes, measured apart from the timed
// runs: this program links the heap counter, which counts every allocation of
// the process (host side and gRPC's client; the node runs in a process of its
// own). Makes CALLS measured calls of each (default 41):
//
//   bench_heap_<side> [CALLS]
//
// and prints one line per operation:
//
//   heap <operation> <items> <peak bytes>...
//
// with the peak of each of a few calls after a warm-up: the most the process
// held at once during the call above what it held before it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/node_process.h"
#include "bench/operations.h"

namespace cri_support::bench {
namespace {

constexpr int kDefaultCalls = 41;

// gRPC frees some of a call's buffers on its own threads just after the call
// returns; the next call starts once those have settled. A second's wait
// gives the same peaks as this one.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

int Main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : kDefaultCalls;
  NodeProcess node;
  const NodeTargets targets = node.Targets();
  for (const Operation& operation : Operations()) {
    std::string error;
    const Call call = operation.make(targets, error);
    if (!call || !call(error)) {
      std::fprintf(stderr, "%s: %s\n", operation.name.c_str(), error.c_str());
      return 1;
    }
    std::vector<int64_t> peaks;
    for (int i = 0; i < calls; ++i) {
      Settle();
      const int64_t before = HeapLiveBytes();
      HeapResetPeak();
      if (!call(error)) {
        std::fprintf(stderr, "%s: %s\n", operation.name.c_str(), error.c_str());
        return 1;
      }
      peaks.push_back(HeapPeakBytes() - before);
    }
    std::printf("heap %s %d", operation.name.c_str(), operation.items);
    for (int64_t peak : peaks) std::printf(" %lld", static_cast<long long>(peak));
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace cri_support::bench

int main(int argc, char** argv) { return cri_support::bench::Main(argc, argv); }
