// The fake node that the module and the bare stub both talk to in the ratio,
// channel and thread benchmarks: a runtime.v1 runtime and a containerd that
// answer from replies encoded once.
#ifndef CRI_BENCH_COMPARE_NODE_H_
#define CRI_BENCH_COMPARE_NODE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"

namespace bench {

class CompareNode {
 public:
  // Every reply is sent `delay` after its request arrives.
  explicit CompareNode(std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  std::string runtime_target() const { return runtime_.target(); }
  const std::string& containerd_socket() const { return containerd_.socket_path(); }
  int containerd_connections() const { return containerd_.connections(); }

  // Call after each call: the fakes record every request, and a benchmark
  // makes millions, so the records are dropped now and then.
  void CallDone();
  // Also closes the connections containerd accepted, for benchmarks that
  // open one per call (the fake keeps a handle on each until it is cut).
  void CallDoneOnNewConnection();

 private:
  cri_support::fakes::FakeCriRuntime runtime_{{cri_support::fakes::CriApi::kV1}};
  cri_support::fakes::FakeContainerd containerd_;
  std::atomic<int64_t> calls_{0};
};

}  // namespace bench

#endif  // CRI_BENCH_COMPARE_NODE_H_
