// The module's side of the ratio benchmarks (compare/...) and of the channel
// benchmark (channel/...). bench_bare.cc makes the same calls through the bare
// generated stubs; scripts/bench divides one by the other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

#include "bench/call_settings.h"
#include "bench/compare_node.h"
#include "bench/module_client.h"
#include "bench/node_replies.h"

namespace bench {
namespace {

using StringMap = std::map<std::string, std::string>;

std::string ErrorOf(const StringMap& entries) {
  auto code = entries.find("error_code");
  auto message = entries.find("error_message");
  return "module call failed: code " + (code == entries.end() ? "?" : code->second) + ", " +
         (message == entries.end() ? "" : message->second);
}

void InspectContainer(benchmark::State& state) {
  CompareNode node;
  ClientPtr client = BoundClient(node.runtime_target(), state);
  if (!client) return;
  const std::string id = ContainerId();
  for (auto _ : state) {
    StringMap result;
    if (!client->InspectContainer(id, result, kTimeoutSeconds)) {
      state.SkipWithError(ErrorOf(result).c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    node.CallDone();
  }
}

void GetPodMap(benchmark::State& state) {
  CompareNode node;
  ClientPtr client = BoundClient(node.runtime_target(), state);
  if (!client) return;
  for (auto _ : state) {
    StringMap pod_map;
    if (!client->GetPodMap(pod_map, kTimeoutSeconds) ||
        pod_map.size() != static_cast<size_t>(kComparePods)) {
      state.SkipWithError(ErrorOf(pod_map).c_str());
      break;
    }
    benchmark::DoNotOptimize(pod_map);
    node.CallDone();
  }
}

// One lookup; false, with the benchmark failed, when it does not succeed.
bool LookUp(ICRIInterfaceBase& client, const CompareNode& node, unsigned max_recv,
            benchmark::State& state) {
  ContainerdNativeInfo info;
  unsigned int code = 0;
  std::string message;
  if (!client.InspectNativeContainer(node.containerd_socket(), kContainerdNamespace, ContainerId(),
                                     info, code, message, kNativeTimeoutMs, max_recv)) {
    const std::string error =
        "InspectNativeContainer failed: code " + std::to_string(code) + ", " + message;
    state.SkipWithError(error.c_str());
    return false;
  }
  benchmark::DoNotOptimize(info);
  return true;
}

void InspectNativeContainer(benchmark::State& state) {
  CompareNode node;
  ClientPtr client = UnboundClient(state);
  if (!client || !LookUp(*client, node, kMaxRecvBytes, state)) return;  // builds the channel
  for (auto _ : state) {
    if (!LookUp(*client, node, kMaxRecvBytes, state)) break;
    node.CallDone();
  }
}

// Every call asks for another receive limit than the one before, so the
// module builds a new channel (and connection) each time.
void InspectNativeContainerNewChannel(benchmark::State& state) {
  CompareNode node;
  ClientPtr client = UnboundClient(state);
  if (!client) return;
  const int connections_before = node.containerd_connections();
  unsigned max_recv = kMaxRecvBytes;
  for (auto _ : state) {
    max_recv = max_recv == kMaxRecvBytes ? kMaxRecvBytes - 1 : kMaxRecvBytes;
    if (!LookUp(*client, node, max_recv, state)) break;
    node.CallDoneOnNewConnection();
  }
  state.counters["connections_per_call"] =
      static_cast<double>(node.containerd_connections() - connections_before) /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

BENCHMARK(InspectContainer)->Name("compare/InspectContainer");
BENCHMARK(GetPodMap)->Name("compare/GetPodMap");
BENCHMARK(InspectNativeContainer)->Name("compare/InspectNativeContainer");
BENCHMARK(InspectNativeContainerNewChannel)->Name("channel/InspectNativeContainer");

}  // namespace
}  // namespace bench
