/*
 * Turns one side's set-up functions into its operation table: the single-object operations first,
 * then one per pod count and one per image case. The MakeCalls are only stored here, not run.
 */
#include "bench/operations.h"

namespace cri_support::bench {
namespace {

std::string PodMapName(int pods) { return "GetPodMap/pods:" + std::to_string(pods); }

std::string PodImageName(const PodImageCase& c) {
  return "InspectPodImage/pods:" + std::to_string(c.pods) +
         "/containers:" + std::to_string(c.containers);
}

}  // namespace

std::vector<Operation> OperationTable(const SideCalls& side) {
  std::vector<Operation> all = {
      {"InspectContainer", 1, side.inspect_container},
      {"InspectSandbox", 1, side.inspect_sandbox},
      {"InspectPodStatus", 1, side.inspect_pod_status},
      {"InspectLable", 1, side.inspect_lable},
      {"InspectNativeContainer", 1, side.inspect_native_container},
  };
  for (int pods : kListedPods) all.push_back({PodMapName(pods), pods, side.get_pod_map(pods)});
  for (const PodImageCase& c : kPodImageCases) {
    // One call inspects one pod, so {1000, 50} counts 50 items, not 50000.
    all.push_back({PodImageName(c), c.containers, side.inspect_pod_image(c)});
  }
  return all;
}

}  // namespace cri_support::bench
