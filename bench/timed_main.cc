// Wall-clock benchmarks of one side (module or bare stub, whichever
// operations this program links), against the fake node in its own process:
//   op/<operation>:              every operation of operations.h;
//   threads/<operation>:         one client (or stub) shared by 1 to 8 threads,
//                                against a node that takes 1 ms per call;
//   channel/InspectNativeContainer: a new channel per native lookup.
// The process_cpu counter is the CPU time of every thread of this process
// (gRPC's included) per call; the node's is not in it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/node_process.h"
#include "bench/operations.h"

namespace cri_support::bench {
namespace {

int64_t ProcessCpuNs() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs `call` in the timed loop; false when it failed (the benchmark is then
// marked failed).
bool Loop(benchmark::State& state, const Call& call) {
  std::string error;
  for (auto _ : state) {
    if (!call(error)) {
      state.SkipWithError(error.c_str());
      return false;
    }
  }
  return true;
}

void RunOperation(benchmark::State& state, const Operation& operation, const NodeTargets& node) {
  std::string error;
  const Call call = operation.make(node, error);
  if (!call) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int64_t cpu_start = ProcessCpuNs();
  if (!Loop(state, call)) return;
  state.counters["process_cpu"] = benchmark::Counter(
      static_cast<double>(ProcessCpuNs() - cpu_start), benchmark::Counter::kAvgIterations);
  state.counters["items"] = operation.items;
}

// Made by thread 0 before the timed loop, read by every thread in it: the
// loop's start and end are barriers for all threads of a run.
Call shared_call;

void RunThreads(benchmark::State& state, const Operation& operation, const NodeTargets& node) {
  std::string error;
  if (state.thread_index() == 0) shared_call = operation.make(node, error);
  for (auto _ : state) {
    if (!shared_call) {
      state.SkipWithError(error.empty() ? "setting up failed" : error.c_str());
      break;
    }
    if (!shared_call(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  // Each thread counts its calls; the counts add up to the throughput.
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared_call = nullptr;
}

void RunNewChannel(benchmark::State& state, const NodeProcess& node) {
  std::string error;
  const Call call = NewChannelLookup(node.FreshContainerdSocket(), error);
  if (!call) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int connections_before = node.FreshContainerdConnections();
  int64_t calls = 0;
  for (auto _ : state) {
    if (!call(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // The node keeps a handle on every connection it accepted until cut.
    if ((++calls & 255) == 0) node.DropFreshContainerdConnections();
  }
  state.counters["connections_per_call"] =
      static_cast<double>(node.FreshContainerdConnections() - connections_before) /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void RegisterAll(const NodeProcess& node) {
  static const NodeTargets targets = node.Targets();
  static const NodeTargets slow = node.SlowTargets();
  for (const Operation& operation : Operations()) {
    benchmark::RegisterBenchmark(
        ("op/" + operation.name).c_str(),
        [&operation](benchmark::State& state) { RunOperation(state, operation, targets); });
  }
  for (const Operation& operation : Operations()) {
    if (operation.name != "InspectContainer" && operation.name != "InspectNativeContainer") {
      continue;
    }
    benchmark::RegisterBenchmark(
        ("threads/" + operation.name).c_str(),
        [&operation](benchmark::State& state) { RunThreads(state, operation, slow); })
        ->ThreadRange(1, 8)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("channel/InspectNativeContainer",
                               [&node](benchmark::State& state) { RunNewChannel(state, node); });
}

}  // namespace
}  // namespace cri_support::bench

int main(int argc, char** argv) {
  cri_support::bench::NodeProcess node;  // forks while no thread runs yet
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  cri_support::bench::RegisterAll(node);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
