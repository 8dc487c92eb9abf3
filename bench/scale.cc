// GetPodMap and InspectPodImage as the node grows, with the time and the heap
// each item costs. The node is served from a child process (ScaleNode), so
// the heap figures are those of this process: host, module and gRPC client.
//
// Heap figures come from one call made before the timed loop, into empty
// results: peak_heap is the most the process held above what it held before
// the call; held_heap is what it still holds after the call: the results,
// and buffers gRPC keeps for the channel (up to about 1 MiB after a listing of
// 10,000 pods, varying from run to run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_settings.h"
#include "bench/heap_counter.h"
#include "bench/module_client.h"
#include "bench/node_replies.h"
#include "bench/scale_node.h"

namespace bench {
namespace {

using StringMap = std::map<std::string, std::string>;

const ScaleNode* node = nullptr;

struct Heap {
  int64_t peak = 0;
  int64_t held = 0;
};

// Runs `call` once and measures the heap it takes. gRPC frees some of a
// call's buffers on its own threads just after the call returns, so what the
// results hold is read once those have settled.
template <typename Call>
Heap Measure(Call call) {
  const int64_t before = HeapLiveBytes();
  HeapResetPeak();
  call();
  const int64_t peak = HeapPeakBytes() - before;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Heap{peak, HeapLiveBytes() - before};
}

void Report(benchmark::State& state, int64_t items, const Heap& heap) {
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["items"] = static_cast<double>(items);
  state.counters["peak_heap"] = static_cast<double>(heap.peak);
  state.counters["held_heap"] = static_cast<double>(heap.held);
}

void GetPodMap(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  ClientPtr client = BoundClient(node->PodListTarget(pods), state);
  if (!client) return;
  auto call = [&](StringMap& pod_map) {
    if (client->GetPodMap(pod_map, kTimeoutSeconds) &&
        pod_map.size() == static_cast<size_t>(pods)) {
      return true;
    }
    const std::string error =
        "GetPodMap failed: code " + pod_map["error_code"] + ", " + pod_map["error_message"];
    state.SkipWithError(error.c_str());
    return false;
  };
  StringMap warm_up;
  if (!call(warm_up)) return;
  warm_up.clear();
  StringMap measured;
  bool ok = true;
  const Heap heap = Measure([&] { ok = call(measured); });
  if (!ok) return;
  for (auto _ : state) {
    StringMap pod_map;
    if (!call(pod_map)) break;
    benchmark::DoNotOptimize(pod_map);
  }
  Report(state, pods, heap);
}

// One pod after another of a node of range(0) pods with range(1) containers each.
void InspectPodImage(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  const int containers = static_cast<int>(state.range(1));
  ClientPtr client = BoundClient(node->PodImageTarget(), state);
  if (!client) return;
  std::vector<std::string> sandboxes;
  for (int i = 0; i < pods; ++i) sandboxes.push_back(PodImageSandbox(containers, i));
  size_t next = 0;
  auto call = [&](std::set<std::string>& images) {
    const std::string& sandbox = sandboxes[next++ % sandboxes.size()];
    StringMap errors;
    if (client->InspectPodImage(sandbox, images, errors, kTimeoutSeconds) && errors.empty() &&
        images.size() == static_cast<size_t>(containers)) {
      return true;
    }
    const std::string error =
        "InspectPodImage failed: code " + errors["error_code"] + ", " + errors["error_message"];
    state.SkipWithError(error.c_str());
    return false;
  };
  std::set<std::string> warm_up;
  if (!call(warm_up)) return;
  warm_up.clear();
  std::set<std::string> measured;
  bool ok = true;
  const Heap heap = Measure([&] { ok = call(measured); });
  if (!ok) return;
  for (auto _ : state) {
    std::set<std::string> images;
    if (!call(images)) break;
    benchmark::DoNotOptimize(images);
  }
  Report(state, containers, heap);
}

void PodCounts(benchmark::internal::Benchmark* b) {
  for (int pods : kScalePods) b->Arg(pods);
}

void PodImageCases(benchmark::internal::Benchmark* b) {
  for (const PodImageCase& c : kPodImageCases) b->Args({c.pods, c.containers});
}

BENCHMARK(GetPodMap)->Name("scale/GetPodMap")->ArgName("pods")->Apply(PodCounts);
BENCHMARK(InspectPodImage)
    ->Name("scale/InspectPodImage")
    ->ArgNames({"pods", "containers"})
    ->Apply(PodImageCases);

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::ScaleNode scale_node;  // forks while no thread runs yet
  bench::node = &scale_node;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
