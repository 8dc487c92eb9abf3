// The benchmarks' fake node, served by bench_node in a child process: the
// benchmark process then holds only the host side (module or bare stub) and
// gRPC's client, so its CPU time, heap and instruction counts are the
// client's alone. bench_node is started with exec, so a benchmark run under
// valgrind does not take the node along. Construct it first thing in main,
// while the process has no threads yet.
#ifndef CRI_BENCH_NODE_PROCESS_H_
#define CRI_BENCH_NODE_PROCESS_H_

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/node_targets.h"

namespace cri_support::bench {

class NodeProcess {
 public:
  NodeProcess();  // exits the process when the node does not start
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // The node that answers at once.
  NodeTargets Targets() const;
  // The same node, taking 1 ms for each ContainerStatus and Get.
  NodeTargets SlowTargets() const;
  // A containerd whose connections can be counted and cut (FreshContainerd*).
  const std::string& FreshContainerdSocket() const { return Target("containerd-fresh"); }
  // Connections the fresh containerd has accepted so far.
  int FreshContainerdConnections() const;
  // Cuts them: the node keeps a handle on each until then.
  void DropFreshContainerdConnections() const;

 private:
  const std::string& Target(const std::string& name) const;
  std::string Ask(const std::string& command) const;  // one line out, one line back

  pid_t child_ = -1;
  FILE* to_node_ = nullptr;    // its standard input; closing it stops the node
  FILE* from_node_ = nullptr;  // its standard output
  std::map<std::string, std::string> targets_;
};

}  // namespace cri_support::bench

#endif  // CRI_BENCH_NODE_PROCESS_H_
