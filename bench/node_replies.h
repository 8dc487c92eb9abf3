// What the benchmarks' fake node holds: realistic CRI and containerd replies,
// encoded once through the fakes' schema codec, so that a process that loads
// the module needs no generated code to build them.
#ifndef CRI_BENCH_NODE_REPLIES_H_
#define CRI_BENCH_NODE_REPLIES_H_

#include <map>
#include <string>

namespace cri_support::bench {

// The container that ContainerStatus and the containerd record describe.
std::string ContainerId();
inline constexpr const char kContainerdNamespace[] = "k8s.io";

// Name and sandbox id of the i-th pod of the node.
std::string PodName(int i);
std::string SandboxId(int i);

// runtime.v1.ContainerStatusResponse of a running container with the verbose
// info a runtime sends (a few KiB of JSON).
std::string ContainerStatusReply();

// runtime.v1.PodSandboxStatusResponse of the first pod of PodListReply, ready,
// with its network, labels and annotations and the verbose info a runtime sends.
std::string PodSandboxStatusReply();

// runtime.v1.ListPodSandboxResponse listing `pods` ready pods with the labels
// and annotations a kubelet puts on them.
std::string PodListReply(int pods);

// runtime.v1.ListContainersResponse for a pod running `containers` containers,
// each with an image of its own (ImageName(0..containers-1)).
std::string ContainerListReply(const std::string& sandbox_id, int containers);

// The sandbox id of the i-th pod of a node whose pods run `containers` each.
std::string PodImageSandbox(int containers, int i);

// The image of the i-th container of a pod, and the
// runtime.v1.ImageStatusResponse that describes it.
std::string ImageName(int i);
std::string ImageStatusReply(int i);

// Request bytes the module sends, to key replies by what was asked.
std::string ContainerListRequest(const std::string& sandbox_id);
std::string ImageStatusRequest(int i);

// containerd.services.containers.v1.GetContainerResponse holding the record of
// ContainerId() with an OCI spec of a realistic size.
std::string NativeContainerReply();

}  // namespace cri_support::bench

#endif  // CRI_BENCH_NODE_REPLIES_H_
