// Throughput of one client called from 1, 2, 4 and 8 threads at once, against
// a node that takes 1 ms to answer each call. The CRI side takes no lock; the
// native lookup shares one cached channel under a short lock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bench/call_settings.h"
#include "bench/compare_node.h"
#include "bench/module_client.h"
#include "bench/node_replies.h"

namespace bench {
namespace {

constexpr std::chrono::milliseconds kServerDelay(1);

// Made by thread 0 before the timed loop and released by it after; the loop's
// start and end are barriers for all threads of a run.
struct Shared {
  std::unique_ptr<CompareNode> node;
  ClientPtr client;
};
Shared shared;

void SetUp(benchmark::State& state, bool bind) {
  if (state.thread_index() == 0) {
    shared.node = std::make_unique<CompareNode>(kServerDelay);
    shared.client = bind ? BoundClient(shared.node->runtime_target(), state) : UnboundClient(state);
  }
}

// Counts this thread's calls (the counts of all threads add up to the
// throughput); thread 0 then releases the shared objects.
void TearDown(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    shared.client.reset();
    shared.node.reset();
  }
}

void InspectContainer(benchmark::State& state) {
  SetUp(state, true);
  const std::string id = ContainerId();
  for (auto _ : state) {
    std::map<std::string, std::string> result;
    if (!shared.client || !shared.client->InspectContainer(id, result, kTimeoutSeconds)) {
      state.SkipWithError("InspectContainer failed");
      break;
    }
    shared.node->CallDone();
  }
  TearDown(state);
}

void InspectNativeContainer(benchmark::State& state) {
  SetUp(state, false);
  const std::string id = ContainerId();
  for (auto _ : state) {
    ContainerdNativeInfo info;
    unsigned int code = 0;
    std::string message;
    if (!shared.client || !shared.client->InspectNativeContainer(
                              shared.node->containerd_socket(), kContainerdNamespace, id, info,
                              code, message, kNativeTimeoutMs, kMaxRecvBytes)) {
      state.SkipWithError("InspectNativeContainer failed");
      break;
    }
    shared.node->CallDone();
  }
  TearDown(state);
}

BENCHMARK(InspectContainer)->Name("threads/InspectContainer")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(InspectNativeContainer)
    ->Name("threads/InspectNativeContainer")
    ->ThreadRange(1, 8)
    ->UseRealTime();

}  // namespace
}  // namespace bench
