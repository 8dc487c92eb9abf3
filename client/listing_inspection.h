// Inspections built on the sandbox and container listings (labels, pod map,
// pod images), written once for both API versions.
#ifndef CRI_CLIENT_LISTING_INSPECTION_H_
#define CRI_CLIENT_LISTING_INSPECTION_H_

#include <set>
#include <string>
#include <utility>

#include "client/blocking_call.h"
#include "client/image_short_name.h"
#include "client/reply_storage.h"

namespace cri::client {

// Replaces `labels` with the first listed sandbox's labels, when it has any.
template <typename Api>
bool InspectLableOn(typename Api::RuntimeService::Stub* stub, const std::string& pod_sandbox_id,
                    StringMap& labels, StringMap& errors, unsigned int timeout) {
  if (stub == nullptr) return false;
  typename Api::ListPodSandboxRequest request;
  request.mutable_filter()->set_id(pod_sandbox_id);
  OneSandboxListReply<Api> response;
  if (!CallOrInsertErrors(*stub, &Api::RuntimeService::Stub::ListPodSandbox, request,
                          response.get(), errors, timeout)) {
    return false;
  }
  if (response->items_size() > 0 && response->items(0).labels_size() > 0) {
    labels.clear();
    MoveAll(*response->mutable_items(0)->mutable_labels(), labels);
  }
  return true;
}

// Pod name -> sandbox id of every ready sandbox; the first of a name wins.
template <typename Api>
bool GetPodMapOn(typename Api::RuntimeService::Stub* stub, StringMap& pod_map,
                 unsigned int timeout) {
  if (stub == nullptr) return false;
  pod_map.clear();
  typename Api::ListPodSandboxRequest request;
  // The state wrapper's presence, not its (default) value, asks for ready sandboxes.
  request.mutable_filter()->mutable_state()->set_state(Api::kSandboxReady);
  SandboxListReply<Api> response;
  if (!CallOrInsertErrors(*stub, &Api::RuntimeService::Stub::ListPodSandbox, request,
                          response.get(), pod_map, timeout)) {
    return false;
  }
  // The reply is dropped after this, so its strings are moved into the map
  // (a name already there keeps its id, and the reply its strings).
  for (auto& sandbox : *response->mutable_items()) {
    if (sandbox.has_metadata()) {
      pod_map.try_emplace(std::move(*sandbox.mutable_metadata()->mutable_name()),
                          std::move(*sandbox.mutable_id()));
    }
  }
  return true;
}

// Looks up the image of one listed container and adds its short name.
template <typename Api>
bool InspectImageOn(typename Api::ImageService::Stub* stub,
                    const typename Api::Container& container, std::set<std::string>& images,
                    StringMap& errors, unsigned int timeout) {
  if (stub == nullptr) return false;
  typename Api::ImageStatusRequest request;
  request.mutable_image()->set_image(container.image().image());
  ImageStatusReply<Api> response;
  if (!CallOrInsertErrors(*stub, &Api::ImageService::Stub::ImageStatus, request, response.get(),
                          errors, timeout)) {
    return false;
  }
  if (response->has_image()) {
    std::optional<std::string> name =
        ImageShortName(response->image().repo_tags(), response->image().repo_digests());
    if (name) images.insert(std::move(*name));
  }
  return true;
}

// Lists the pod's containers and hands each one that names an image to
// `inspect_image`. A pod without containers is a failure.
template <typename Api, typename InspectImage>
bool InspectPodImageOn(typename Api::RuntimeService::Stub* stub, const std::string& pod_sandbox_id,
                       StringMap& errors, unsigned int timeout, InspectImage inspect_image) {
  if (stub == nullptr) return false;
  typename Api::ListContainersRequest request;
  request.mutable_filter()->set_pod_sandbox_id(pod_sandbox_id);
  ContainerListReply<Api> response;
  if (!CallOrInsertErrors(*stub, &Api::RuntimeService::Stub::ListContainers, request,
                          response.get(), errors, timeout)) {
    return false;
  }
  if (response->containers_size() == 0) {
    InsertErrorEntries("-1", "pod has 0 container", errors);
    return false;
  }
  for (const auto& container : response->containers()) {
    if (container.has_image() && !container.image().image().empty()) inspect_image(container);
  }
  return true;
}

}  // namespace cri::client

#endif  // CRI_CLIENT_LISTING_INSPECTION_H_
