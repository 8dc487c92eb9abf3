// Where each operation parses its reply. The arena is the faster, but
// protobuf's map parser keeps a discarded entry object on it for every map
// entry that is not a fresh key written key-then-value, which the heap frees
// at once; a reply stays on the arena only where its worst case per byte
// received costs no more memory there than on the heap (bench_reply_memory
// measures both).
#ifndef CRI_CLIENT_REPLY_STORAGE_H_
#define CRI_CLIENT_REPLY_STORAGE_H_

#include <cstddef>

#include "client/reply_arena.h"
#include "containerd-containers-lite.pb.h"

namespace cri::client {

// First arena blocks, each sized for an ordinary node: a listed sandbox
// takes about 1.2 KiB of arena, so 136 KiB hold a node at the kubelet's
// default limit of 110 pods; a listed container takes about 1.1 KiB, so
// 12 KiB hold a pod of 10; a status or a native record takes under 3 KiB (the
// verbose info's and the spec's characters stay on the heap); an image's
// status under 1 KiB.
inline constexpr size_t kSandboxListBlock = 136 * 1024;
inline constexpr size_t kOneSandboxListBlock = 4 * 1024;
inline constexpr size_t kContainerListBlock = 12 * 1024;
inline constexpr size_t kStatusReplyBlock = 4 * 1024;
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
using SandboxListReply = ArenaReply<typename Api::ListPodSandboxResponse, kSandboxListBlock>;
// InspectLable: the filter names one sandbox, so the reply lists one.
template <typename Api>
using OneSandboxListReply = ArenaReply<typename Api::ListPodSandboxResponse, kOneSandboxListBlock>;
// InspectPodImage: the pod's containers, then each one's image.
template <typename Api>
using ContainerListReply = ArenaReply<typename Api::ListContainersResponse, kContainerListBlock>;
template <typename Api>
using ImageStatusReply = ArenaReply<typename Api::ImageStatusResponse, kImageStatusBlock>;
// InspectNativeContainer.
using NativeRecordReply =
    ArenaReply<containerd::services::containers::v1::GetContainerResponse, kNativeRecordBlock>;

}  // namespace cri::client

#endif  // CRI_CLIENT_REPLY_STORAGE_H_
