// Where each operation parses its reply. The arena is the faster, but
// protobuf's map parser leaves a discarded entry object on it for every map
// entry that is not a fresh key written key-then-value (the heap frees it at
// once), and each message with a map field costs a cleanup record there. A
// reply stays on the arena only where the worst reply a runtime can send
// within the receive limit costs no more memory there than the worst one
// parsed on the heap; bench_reply_memory measures both, per byte received:
//
//   reply (both API versions)   heap worst   arena worst   parsed on
//   ContainerStatusResponse        50.0          48.2        arena
//   PodSandboxStatusResponse       46.0          44.2        arena
//   ListPodSandboxResponse        164.0         172.5        heap
//   ListContainersResponse        172.0         180.8        heap
//   ImageStatusResponse            32.0          44.1        heap
//   GetContainerResponse (native)  14.6          44.1        heap
#ifndef CRI_CLIENT_REPLY_STORAGE_H_
#define CRI_CLIENT_REPLY_STORAGE_H_

#include <cstddef>

#include "client/reply_arena.h"
#include "containerd-containers-lite.pb.h"

namespace cri::client {

// First arena blocks, each sized for an ordinary node: a status or a native
// record takes under 3 KiB (the verbose info's and the runtime config's bytes
// stay on the heap); a listed sandbox about 1.2 KiB, so 136 KiB hold a node at
// the kubelet's default limit of 110 pods; a listed container about 1.1 KiB,
// so 12 KiB hold a pod of 10; an image's status under 1 KiB. The replies
// parsed on the heap keep theirs for bench_reply_memory, which measures the
// arena they would take.
inline constexpr size_t kStatusReplyBlock = 4 * 1024;
inline constexpr size_t kSandboxListBlock = 136 * 1024;
inline constexpr size_t kOneSandboxListBlock = 4 * 1024;
inline constexpr size_t kContainerListBlock = 12 * 1024;
inline constexpr size_t kImageStatusBlock = 2 * 1024;
inline constexpr size_t kNativeRecordBlock = 4 * 1024;

// InspectContainer.
template <typename Api>
using ContainerStatusReply = ArenaReply<typename Api::ContainerStatusResponse, kStatusReplyBlock>;
// InspectSandbox and InspectPodStatus.
template <typename Api>
using PodSandboxStatusReply = ArenaReply<typename Api::PodSandboxStatusResponse, kStatusReplyBlock>;
// GetPodMap.
template <typename Api>
using SandboxListReply = HeapReply<typename Api::ListPodSandboxResponse>;
// InspectLable: the filter names one sandbox, so the reply lists one.
template <typename Api>
using OneSandboxListReply = HeapReply<typename Api::ListPodSandboxResponse>;
// InspectPodImage: the pod's containers, then each one's image.
template <typename Api>
using ContainerListReply = HeapReply<typename Api::ListContainersResponse>;
template <typename Api>
using ImageStatusReply = HeapReply<typename Api::ImageStatusResponse>;
// InspectNativeContainer.
using NativeRecordReply = HeapReply<containerd::services::containers::v1::GetContainerResponse>;

}  // namespace cri::client

#endif  // CRI_CLIENT_REPLY_STORAGE_H_
