// Where the benchmarks' fake node serves, as one side of a benchmark sees it.
#ifndef CRI_BENCH_NODE_TARGETS_H_
#define CRI_BENCH_NODE_TARGETS_H_

#include <map>
#include <string>

namespace cri_support::bench {

// Pod counts of the nodes whose pod map is listed (growth and ratio tables).
inline constexpr int kListedPods[] = {100, 1000, 10000};

// Nodes whose pods' images are inspected: `pods` pods of `containers`
// containers each, every container with an image of its own.
struct PodImageCase {
  int pods;
  int containers;
};
inline constexpr PodImageCase kPodImageCases[] = {
    {10, 10}, {1000, 1}, {1000, 10}, {1000, 50}, {10000, 10}};

struct NodeTargets {
  // A runtime.v1 runtime that answers ContainerStatus, PodSandboxStatus,
  // ListPodSandbox (one pod), and ListContainers and ImageStatus for every
  // pod of kPodImageCases.
  std::string runtime;
  // containerd's socket path; Get answers the record of ContainerId().
  std::string containerd_socket;
  // Pod count -> a runtime whose ListPodSandbox lists that many ready pods.
  std::map<int, std::string> pod_lists;
};

}  // namespace cri_support::bench

#endif  // CRI_BENCH_NODE_TARGETS_H_
