// The records of a FakeNode written as CRI and containerd messages in protobuf
// text format, ready for cri_support::fakes::Encode. Each CRI text parses as the same
// message in runtime.v1 and in runtime.v1alpha2.
#ifndef CRI_FAKE_NODE_NODE_TEXT_H_
#define CRI_FAKE_NODE_NODE_TEXT_H_

#include <string>

#include "fake_node/fake_node.h"

namespace cri_support::fake_node {

// VersionResponse; `api_version` is "v1" or "v1alpha2".
std::string VersionText(const FakeNode& node, const std::string& api_version);
// PodSandbox, an item of ListPodSandboxResponse.
std::string PodSandboxText(const PodRecord& pod);
// PodSandboxStatusResponse, with verbose info.
std::string PodSandboxStatusResponseText(const PodRecord& pod);
// Container, an item of ListContainersResponse.
std::string ContainerText(const ContainerRecord& container);
// ContainerStatusResponse, with verbose info.
std::string ContainerStatusResponseText(const ContainerRecord& container);
// Image, the image of ImageStatusResponse and an item of ListImagesResponse.
std::string ImageText(const ImageRecord& image);
// containerd.services.containers.v1.Container: containerd's record of `container`.
std::string NativeContainerText(const FakeNode& node, const ContainerRecord& container);

}  // namespace cri_support::fake_node

#endif  // CRI_FAKE_NODE_NODE_TEXT_H_
