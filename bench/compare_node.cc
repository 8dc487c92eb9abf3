/*
 * Sets up a fake node whose handlers answer from replies encoded once per process, and trims what
 * the fakes record as benchmarks run. Each node wraps those shared replies with its own delay. One
 * relaxed counter, used by both trimming methods, decides when records go.
 */
#include "bench/compare_node.h"

#include "bench/call_settings.h"
#include "bench/fake_handlers.h"
#include "bench/node_replies.h"

namespace bench {
namespace {

struct Replies {
  std::string container_status = ContainerStatusReply();
  std::string pod_list = PodListReply(kComparePods);
  std::string native_container = NativeContainerReply();
};

const Replies& EncodedOnce() {
  static const Replies* replies = new Replies();
  return *replies;
}

}  // namespace

CompareNode::CompareNode(std::chrono::milliseconds delay) {
  const Replies& r = EncodedOnce();
  using cri_support::fakes::CriApi;
  using cri_support::fakes::Reply;
  runtime_.SetHandler(cri_support::fakes::MethodPath(CriApi::kV1, "RuntimeService/ContainerStatus"),
                      Always(Reply::Ok(r.container_status).After(delay)));
  runtime_.SetHandler(cri_support::fakes::MethodPath(CriApi::kV1, "RuntimeService/ListPodSandbox"),
                      Always(Reply::Ok(r.pod_list).After(delay)));
  containerd_.SetHandler(cri_support::fakes::kContainersGet,
                         Always(Reply::Ok(r.native_container).After(delay)));
}

void CompareNode::CallDone() {
  // fetch_add returns the count before this call, so records go at counts 0, 1024, 2048 and so on.
  if ((calls_.fetch_add(1, std::memory_order_relaxed) & 1023) == 0) {
    runtime_.ClearCalls();
    containerd_.ClearCalls();
  }
}

void CompareNode::CallDoneOnNewConnection() {
  // Trims more often, at every 256th count, because each accepted connection holds a handle until
  // it is dropped.
  if ((calls_.fetch_add(1, std::memory_order_relaxed) & 255) == 0) {
    runtime_.ClearCalls();
    containerd_.ClearCalls();
    containerd_.DropConnections();
  }
}

}  // namespace bench
