/*
 * Builds names for the sized operations, such as "InspectPodImage/pods:1000/containers:50" for the
 * case {1000, 50}.
 */
#include "bench/operations.h"

namespace cri_support::bench {

std::string PodMapName(int pods) { return "GetPodMap/pods:" + std::to_string(pods); }

std::string PodImageName(const PodImageCase& c) {
  return "InspectPodImage/pods:" + std::to_string(c.pods) +
         "/containers:" + std::to_string(c.containers);
}

}  // namespace cri_support::bench
