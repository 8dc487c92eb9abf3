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

// Pod counts of the nodes whose pod map is listed.
inline constexpr int kScalePods[] = {10, 1000, 10000};

// Nodes whose pods' images are inspected: `pods` pods of `containers`
// containers each, every container with an image of its own.
struct PodImageCase {
  int pods;
  int containers;
};
inline constexpr PodImageCase kPodImageCases[] = {
    {10, 10}, {1000, 1}, {1000, 10}, {1000, 50}, {10000, 10}};

// The sandbox id of the i-th pod of a node whose pods run `containers` each.
std::string PodImageSandbox(int containers, int i);

class ScaleNode {
 public:
  ScaleNode();  // exits the process when the child cannot serve
  ~ScaleNode();
  ScaleNode(const ScaleNode&) = delete;
  ScaleNode& operator=(const ScaleNode&) = delete;

  // A runtime whose ListPodSandbox lists `pods` ready pods.
  std::string PodListTarget(int pods) const;
  // A runtime that serves every node of kPodImageCases: ListContainers of
  // PodImageSandbox(c, i) lists c containers, and ImageStatus knows their images.
  std::string PodImageTarget() const;

 private:
  pid_t child_ = -1;
  int control_fd_ = -1;  // closing it tells the child to stop
  std::map<std::string, std::string> targets_;
};

}  // namespace bench

#endif  // CRI_BENCH_SCALE_NODE_H_
