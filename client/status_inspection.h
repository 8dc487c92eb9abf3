// Container and pod sandbox status inspections, written once for both API
// versions.
#ifndef CRI_CLIENT_STATUS_INSPECTION_H_
#define CRI_CLIENT_STATUS_INSPECTION_H_

#include <string>
#include <utility>

#include "client/blocking_call.h"
#include "client/reply_storage.h"

namespace cri::client {

template <typename Api>
bool InspectContainerOn(typename Api::RuntimeService::Stub* stub, const std::string& container_id,
                        StringMap& result, unsigned int timeout) {
  if (stub == nullptr) return false;
  typename Api::ContainerStatusRequest request;
  request.set_container_id(container_id);
  request.set_verbose(true);
  ContainerStatusReply<Api> response;
  if (!CallOrInsertErrors(*stub, &Api::RuntimeService::Stub::ContainerStatus, request,
                          response.get(), result, timeout)) {
    return false;
  }
  if (!response->has_status()) return true;
  // The reply is dropped after this, so its strings are moved into `result`.
  auto& container = *response->mutable_status();
  result.try_emplace("container_id", std::move(*container.mutable_id()));
  result.try_emplace("container_name", container.metadata().name());
  result.try_emplace("image_id", std::move(*container.mutable_image_ref()));
  result.try_emplace("image_name", container.image().image());
  result.try_emplace("started_at", std::to_string(container.started_at()));
  MoveAll(*response->mutable_info(), result);
  return true;
}

// The PodSandboxStatus call of InspectSandbox and InspectPodStatus; a failure
// goes into `errors`.
template <typename Api>
bool PodSandboxStatusCall(typename Api::RuntimeService::Stub* stub,
                          const std::string& pod_sandbox_id,
                          typename Api::PodSandboxStatusResponse* response, StringMap& errors,
                          unsigned int timeout) {
  if (stub == nullptr) return false;
  typename Api::PodSandboxStatusRequest request;
  request.set_pod_sandbox_id(pod_sandbox_id);
  request.set_verbose(true);
  return CallOrInsertErrors(*stub, &Api::RuntimeService::Stub::PodSandboxStatus, request, response,
                            errors, timeout);
}

// The entries InspectSandbox and InspectPodStatus share.
template <typename PodSandboxStatus>
void InsertSandboxEntries(const PodSandboxStatus& sandbox, StringMap& result) {
  if (sandbox.has_network()) result.emplace("ip", sandbox.network().ip());
  result.emplace("container_id", sandbox.id());
  if (sandbox.has_metadata()) {
    const auto& metadata = sandbox.metadata();
    result.emplace("podUid", metadata.uid());
    result.emplace("podName", metadata.name());
    result.emplace("podNamespace", metadata.namespace_());
    result.emplace("container_name", metadata.name());
  }
}

template <typename Api>
bool InspectSandboxOn(typename Api::RuntimeService::Stub* stub, const std::string& pod_sandbox_id,
                      StringMap& result, unsigned int timeout) {
  PodSandboxStatusReply<Api> response;
  if (!PodSandboxStatusCall<Api>(stub, pod_sandbox_id, response.get(), result, timeout)) {
    return false;
  }
  if (response->has_status()) InsertSandboxEntries(response->status(), result);
  return true;
}

// Unlike InspectSandbox, a reply without a status is a failure here.
template <typename Api>
bool InspectPodStatusOn(typename Api::RuntimeService::Stub* stub, const std::string& pod_sandbox_id,
                        StringMap& result, StringMap& labels, StringMap& annotations,
                        unsigned int timeout) {
  PodSandboxStatusReply<Api> response;
  if (!PodSandboxStatusCall<Api>(stub, pod_sandbox_id, response.get(), result, timeout)) {
    return false;
  }
  if (!response->has_status()) return false;
  auto& sandbox = *response->mutable_status();
  InsertSandboxEntries(sandbox, result);
  result.emplace("created_at", std::to_string(sandbox.created_at()));
  MoveAll(*sandbox.mutable_labels(), labels);
  MoveAll(*sandbox.mutable_annotations(), annotations);
  return true;
}

}  // namespace cri::client

#endif  // CRI_CLIENT_STATUS_INSPECTION_H_
