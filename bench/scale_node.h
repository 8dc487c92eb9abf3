// The growing node of the scaling benchmarks, served from a child process, so
// that the benchmark process holds only the host and the module and its heap
// figures count nothing of the servers. Construct it first thing in main:
// the child is forked while the process has no threads yet.
#ifndef CRI_BENCH_SCALE_NODE_H_
#define CRI_BENCH_SCALE_NODE_H_

#include <sys/types.h>

#include <map>
#include <string>

namespace bench {

// Pod counts of the node and containers per pod that the child serves.
inline constexpr int kScalePods[] = {10, 1000, 10000};
inline constexpr int kScaleContainers[] = {1, 10, 50};

class ScaleNode {
 public:
  ScaleNode();  // exits the process when the child cannot serve
  ~ScaleNode();
  ScaleNode(const ScaleNode&) = delete;
  ScaleNode& operator=(const ScaleNode&) = delete;

  // A runtime whose ListPodSandbox lists `pods` ready pods.
  std::string PodListTarget(int pods) const;
  // A runtime where the pod SandboxId(c) runs c containers (c from
  // kScaleContainers), each with its own image, and ImageStatus knows them all.
  std::string PodImageTarget() const;

 private:
  pid_t child_ = -1;
  int control_fd_ = -1;  // closing it tells the child to stop
  std::map<std::string, std::string> targets_;
};

}  // namespace bench

#endif  // CRI_BENCH_SCALE_NODE_H_
