// The bare generated stubs under the load of threads_module.cc: one stub per
// service shared by 1, 2, 4 and 8 threads against a node that takes 1 ms per
// call, to tell the module's scaling from gRPC's and the fake node's.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>

#include "api-v1-lite.grpc.pb.h"
#include "bench/bare_calls.h"
#include "bench/call_settings.h"
#include "bench/compare_node.h"
#include "bench/node_replies.h"
#include "containerd-containers-lite.grpc.pb.h"

namespace bench {
namespace {

namespace containers = containerd::services::containers::v1;

constexpr std::chrono::milliseconds kServerDelay(1);

// Made by thread 0 before the timed loop and released by it after; the loop's
// start and end are barriers for all threads of a run.
struct Shared {
  std::unique_ptr<CompareNode> node;
  std::unique_ptr<runtime::v1::RuntimeService::Stub> runtime;
  std::unique_ptr<containers::Containers::Stub> containerd;
};
Shared shared;

void SetUp(benchmark::State& state) {
  if (state.thread_index() != 0) return;
  shared.node = std::make_unique<CompareNode>(kServerDelay);
  shared.runtime = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(shared.node->runtime_target(), grpc::InsecureChannelCredentials()));
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(static_cast<int>(kMaxRecvBytes));
  shared.containerd = containers::Containers::NewStub(grpc::CreateCustomChannel(
      "unix://" + shared.node->containerd_socket(), grpc::InsecureChannelCredentials(), args));
}

// Counts this thread's calls (the counts of all threads add up to the
// throughput); thread 0 then releases the shared objects.
void TearDown(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0) return;
  shared.runtime.reset();
  shared.containerd.reset();
  shared.node.reset();
}

void InspectContainer(benchmark::State& state) {
  SetUp(state);
  const std::string id = ContainerId();
  for (auto _ : state) {
    if (!BareContainerStatus(*shared.runtime, id).ok()) {
      state.SkipWithError("ContainerStatus failed");
      break;
    }
    shared.node->CallDone();
  }
  TearDown(state);
}

void InspectNativeContainer(benchmark::State& state) {
  SetUp(state);
  const std::string id = ContainerId();
  for (auto _ : state) {
    if (!BareGet(*shared.containerd, id).ok()) {
      state.SkipWithError("Get failed");
      break;
    }
    shared.node->CallDone();
  }
  TearDown(state);
}

BENCHMARK(InspectContainer)->Name("threads/InspectContainer")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(InspectNativeContainer)
    ->Name("threads/InspectNativeContainer")
    ->ThreadRange(1, 8)
    ->UseRealTime();

}  // namespace
}  // namespace bench
