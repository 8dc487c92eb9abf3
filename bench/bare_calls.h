// The calls the module makes, made through the bare generated stubs: the same
// request, a fresh client context with the same deadline, and the reply
// parsed into the generated response (then dropped).
#ifndef CRI_BENCH_BARE_CALLS_H_
#define CRI_BENCH_BARE_CALLS_H_

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <string>

#include "api-v1-lite.grpc.pb.h"
#include "bench/call_settings.h"
#include "bench/node_replies.h"
#include "containerd-containers-lite.grpc.pb.h"

namespace bench {

inline grpc::Status BareContainerStatus(runtime::v1::RuntimeService::Stub& stub,
                                        const std::string& container_id) {
  runtime::v1::ContainerStatusRequest request;
  request.set_container_id(container_id);
  request.set_verbose(true);
  runtime::v1::ContainerStatusResponse response;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kTimeoutSeconds));
  grpc::Status status = stub.ContainerStatus(&context, request, &response);
  benchmark::DoNotOptimize(response);
  return status;
}

inline grpc::Status BareGet(containerd::services::containers::v1::Containers::Stub& stub,
                            const std::string& container_id) {
  grpc::ClientContext context;
  context.AddMetadata("containerd-namespace", kContainerdNamespace);
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::milliseconds(kNativeTimeoutMs));
  containerd::services::containers::v1::GetContainerRequest request;
  request.set_id(container_id);
  containerd::services::containers::v1::GetContainerResponse response;
  grpc::Status status = stub.Get(&context, request, &response);
  benchmark::DoNotOptimize(response);
  return status;
}

}  // namespace bench

#endif  // CRI_BENCH_BARE_CALLS_H_
