// The bare generated stubs making the calls of compare_module.cc on the same
// fake node: the same requests, a fresh client context with the same
// deadline, and the reply parsed into the generated response. This
// executable never loads the module, so it may link the generated code.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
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

// True means failure, with the benchmark already marked as failed. SkipWithError does not leave
// the timing loop, so callers must break or return themselves.
bool Failed(const grpc::Status& status, benchmark::State& state) {
  if (status.ok()) return false;
  const std::string error = "bare call failed: code " + std::to_string(status.error_code()) + ", " +
                            status.error_message();
  state.SkipWithError(error.c_str());
  return true;
}

// Null means the Version call failed and `state` already carries the error, so callers just
// return.
std::unique_ptr<runtime::v1::RuntimeService::Stub> ConnectedRuntimeStub(const CompareNode& node,
                                                                        benchmark::State& state) {
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(node.runtime_target(), grpc::InsecureChannelCredentials()));
  // Connect first, as the module's SetEndPoint does with its Version call.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kTimeoutSeconds));
  runtime::v1::VersionResponse response;
  if (Failed(stub->Version(&context, runtime::v1::VersionRequest(), &response), state))
    return nullptr;
  return stub;
}

void InspectContainer(benchmark::State& state) {
  CompareNode node;
  // Declared after `node`, so the stub and its channel go away before the fake server they talk
  // to.
  auto stub = ConnectedRuntimeStub(node, state);
  if (!stub) return;
  const std::string id = ContainerId();
  for (auto _ : state) {
    if (Failed(BareContainerStatus(*stub, id), state)) break;
    // Inside the timed loop, as on the module side, so its cost falls on both sides of the ratio.
    node.CallDone();
  }
}

void GetPodMap(benchmark::State& state) {
  CompareNode node;
  auto stub = ConnectedRuntimeStub(node, state);
  if (!stub) return;
  for (auto _ : state) {
    runtime::v1::ListPodSandboxRequest request;
    request.mutable_filter()->mutable_state()->set_state(runtime::v1::SANDBOX_READY);
    runtime::v1::ListPodSandboxResponse response;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kTimeoutSeconds));
    if (Failed(stub->ListPodSandbox(&context, request, &response), state)) break;
    // The items are counted in the reply itself; no name-to-id map is built here.
    if (response.items_size() != kComparePods) {
      state.SkipWithError("bare call: wrong number of pods");
      break;
    }
    benchmark::DoNotOptimize(response);
    node.CallDone();
  }
}

std::unique_ptr<containers::Containers::Stub> NewContainersStub(const CompareNode& node) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(static_cast<int>(kMaxRecvBytes));
  return containers::Containers::NewStub(grpc::CreateCustomChannel(
      "unix://" + node.containerd_socket(), grpc::InsecureChannelCredentials(), args));
}

bool Get(containers::Containers::Stub& stub, benchmark::State& state) {
  // Makes the id string for each lookup, as the module side does in its LookUp.
  return !Failed(BareGet(stub, ContainerId()), state);
}

void InspectNativeContainer(benchmark::State& state) {
  CompareNode node;
  auto stub = NewContainersStub(node);
  if (!Get(*stub, state)) return;  // connects
  for (auto _ : state) {
    if (!Get(*stub, state)) break;
    node.CallDone();
  }
}

void InspectNativeContainerNewChannel(benchmark::State& state) {
  CompareNode node;
  // Taken before the loop so that the counter shows just the connections opened from here on.
  const int connections_before = node.containerd_connections();
  for (auto _ : state) {
    // The stub lasts one iteration, so its channel is not kept for the next lookup.
    auto stub = NewContainersStub(node);
    if (!Get(*stub, state)) break;
    node.CallDoneOnNewConnection();
  }
  // Near 1 when every call opened its own connection: 500 new connections over 500 iterations give
  // 1.0, while a single shared one would give 0.002. The max avoids dividing by zero when no
  // iteration was completed.
  state.counters["connections_per_call"] =
      static_cast<double>(node.containerd_connections() - connections_before) /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The names match those registered in compare_module.cc, so the results of the two sides can be
// paired.
BENCHMARK(InspectContainer)->Name("compare/InspectContainer");
BENCHMARK(GetPodMap)->Name("compare/GetPodMap");
BENCHMARK(InspectNativeContainer)->Name("compare/InspectNativeContainer");
BENCHMARK(InspectNativeContainerNewChannel)->Name("channel/InspectNativeContainer");

}  // namespace
}  // namespace bench
