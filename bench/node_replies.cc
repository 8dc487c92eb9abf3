/*
 * Builds the fake node's replies, and the requests that key some of them, as protobuf text that
 * the fakes' codec encodes to bytes. Ids, uids and digests are hashed from fixed seeds, so each
 * run and each process gets the same ones. That lets the benchmark side ask for ContainerId() or
 * SandboxId(0) without exchanging ids with the node. Replies that describe the same pod or image
 * must therefore keep using the same seed and index.
 */
#include "bench/node_replies.h"

#include <cstdint>
#include <cstdio>

#include "fakes/schema_codec.h"

namespace cri_support::bench {
namespace {

// Stable pseudo-random hex, so ids look like a runtime's and differ per index.
std::string Hex(uint64_t seed, int digits) {
  std::string out;
  uint64_t x = seed;
  // Each round adds 16 digits, zero-padded, so 64 digits take four rounds and 24 take two with the
  // last 8 cut off. The mixing steps are reversible, so different seeds always differ within the
  // first 16 digits. Arithmetic wraps at 64 bits by design of unsigned types.
  while (static_cast<int>(out.size()) < digits) {
    x += 0x9e3779b97f4a7c15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    char chunk[17];
    std::snprintf(chunk, sizeof(chunk), "%016llx", static_cast<unsigned long long>(z));
    out += chunk;
  }
  out.resize(digits);
  return out;
}

std::string Uid(uint64_t seed) {
  // The 32 digits are cut into groups of 8, 4, 4, 4 and 12, which makes 36 characters with the
  // dashes.
  std::string h = Hex(seed, 32);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// A text-format string literal.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The JSON blobs are full of quotes, which would end the literal early. Line breaks are not
    // escaped, so `s` must not contain one.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Entry(const char* field, const std::string& key, const std::string& value) {
  return std::string(field) + " { key: " + Quote(key) + " value: " + Quote(value) + " } ";
}

// A JSON document of about `size` bytes, standing in for verbose info and OCI specs.
std::string JsonBlob(const std::string& kind, size_t size) {
  std::string out = "{\"kind\":\"" + kind + "\",\"entries\":[";
  // The size is tested before an entry is added, so the last entry runs past `size` and the result
  // is never shorter than asked. Hashing the index makes each path different.
  for (int i = 0; out.size() < size; ++i) {
    if (i > 0) out += ",";
    out += "{\"key\":\"k" + std::to_string(i) + "\",\"path\":\"/var/lib/containerd/" + Hex(i, 24) +
           "\",\"enabled\":true}";
  }
  return out + "]}";
}

// Pods count up from seed 1048576 and images from 2097152; containers and repo digests use
// multiples of these. A new kind of id needs a range that stays clear of them.
constexpr uint64_t kSandboxSeed = 1u << 20;
constexpr uint64_t kImageSeed = 2u << 20;

}  // namespace

std::string ContainerId() { return Hex(7, 64); }

// Starting at 100000 keeps the number at six digits up to i = 899999, so the names of all listed
// pods have the same length.
std::string PodName(int i) { return "frontend-7d9f8b6c5-" + std::to_string(100000 + i); }

std::string SandboxId(int i) { return Hex(kSandboxSeed + i, 64); }

std::string ContainerStatusReply() {
  const std::string pod_uid = Uid(11);
  // The text closes `status` after log_path, because `info` is a field of the response itself. The
  // image name and reference are those of image 0 in ImageStatusReply.
  std::string text = "status { id: " + Quote(ContainerId()) +
                     " metadata { name: \"app\" attempt: 1 } state: CONTAINER_RUNNING"
                     " created_at: 1700000000123456789 started_at: 1700000001123456789"
                     " image { image: " +
                     Quote(ImageName(0)) +
                     " } image_ref: " + Quote("sha256:" + Hex(kImageSeed, 64)) + " " +
                     Entry("labels", "io.kubernetes.container.name", "app") +
                     Entry("labels", "io.kubernetes.pod.name", PodName(0)) +
                     Entry("labels", "io.kubernetes.pod.namespace", "default") +
                     Entry("labels", "io.kubernetes.pod.uid", pod_uid) +
                     Entry("annotations", "io.kubernetes.container.restartCount", "1") +
                     Entry("annotations", "io.kubernetes.container.terminationMessagePath",
                           "/dev/termination-log") +
                     "mounts { container_path: \"/var/run/secrets/kubernetes.io/serviceaccount\""
                     " host_path: \"/var/lib/kubelet/pods/" +
                     pod_uid +
                     "/volumes/kubernetes.io~projected/kube-api-access\" readonly: true }"
                     " log_path: \"/var/log/pods/default_frontend/app/1.log\" } " +
                     Entry("info", "info", JsonBlob("container-info", 4096));
  return cri_support::fakes::Encode("runtime.v1.ContainerStatusResponse", text);
}

std::string PodSandboxStatusReply() {
  // The same seed as pod 0 in PodListReply, so both replies give that pod one uid.
  const std::string uid = Uid(kSandboxSeed);
  std::string text = "status { id: " + Quote(SandboxId(0)) +
                     " metadata { name: " + Quote(PodName(0)) + " uid: " + Quote(uid) +
                     " namespace: \"default\" attempt: 0 } state: SANDBOX_READY"
                     " created_at: 1700000000123456789 network { ip: \"10.88.0.17\" } " +
                     Entry("labels", "app", "frontend") +
                     Entry("labels", "io.kubernetes.pod.name", PodName(0)) +
                     Entry("labels", "io.kubernetes.pod.namespace", "default") +
                     Entry("labels", "io.kubernetes.pod.uid", uid) +
                     Entry("annotations", "kubernetes.io/config.source", "api") +
                     Entry("annotations", "kubernetes.io/config.seen", "2024-01-01T00:00:00Z") +
                     "} " + Entry("info", "info", JsonBlob("sandbox-info", 4096));
  return fakes::Encode("runtime.v1.PodSandboxStatusResponse", text);
}

std::string PodListReply(int pods) {
  // Items are encoded one by one and concatenated: a repeated field's
  // encodings join into one message, and 10,000 small texts parse much faster
  // than one large one.
  std::string bytes;
  for (int i = 0; i < pods; ++i) {
    const std::string uid = Uid(kSandboxSeed + i);
    std::string item = "items { id: " + Quote(SandboxId(i)) +
                       " metadata { name: " + Quote(PodName(i)) + " uid: " + Quote(uid) +
                       " namespace: \"default\" attempt: 0 } state: SANDBOX_READY"
                       " created_at: 1700000000123456789 " +
                       Entry("labels", "app", "frontend") +
                       Entry("labels", "io.kubernetes.pod.name", PodName(i)) +
                       Entry("labels", "io.kubernetes.pod.namespace", "default") +
                       Entry("labels", "io.kubernetes.pod.uid", uid) +
                       Entry("annotations", "kubernetes.io/config.source", "api") + "}";
    // Each piece is a complete response with one item. No pods leave `bytes` empty, which is the
    // valid encoding of an empty listing.
    bytes += cri_support::fakes::Encode("runtime.v1.ListPodSandboxResponse", item);
  }
  return bytes;
}

std::string ContainerListReply(const std::string& sandbox_id, int containers) {
  std::string text;
  for (int i = 0; i < containers; ++i) {
    // The container id depends on the index alone, so containers with the same index in different
    // pods share an id. The image name and reference use the same index as ImageStatusReply, which
    // ties the two replies together.
    text += "containers { id: " + Quote(Hex(kSandboxSeed * 3 + i, 64)) +
            " pod_sandbox_id: " + Quote(sandbox_id) +
            " metadata { name: " + Quote("c" + std::to_string(i)) +
            " attempt: 0 } image { image: " + Quote(ImageName(i)) +
            " } image_ref: " + Quote("sha256:" + Hex(kImageSeed + i, 64)) +
            " state: CONTAINER_RUNNING created_at: 1700000000123456789 " +
            Entry("labels", "io.kubernetes.container.name", "c" + std::to_string(i)) +
            Entry("labels", "io.kubernetes.pod.namespace", "default") + "} ";
  }
  return cri_support::fakes::Encode("runtime.v1.ListContainersResponse", text);
}

// Gives each container count a block of 100000 indexes: pod 3 with 10 containers is
// SandboxId(1000003). A case with more pods than that would run into the block of the next count.
std::string PodImageSandbox(int containers, int i) { return SandboxId(containers * 100000 + i); }

std::string ImageName(int i) {
  return "registry.example.com/team/service-" + std::to_string(i) + ":1." + std::to_string(i) +
         ".0";
}

std::string ImageStatusReply(int i) {
  // Must match the part of ImageName before the tag, since repo_tags and repo_digests describe the
  // same repository.
  const std::string repo = "registry.example.com/team/service-" + std::to_string(i);
  std::string text = "image { id: " + Quote("sha256:" + Hex(kImageSeed + i, 64)) +
                     " repo_tags: " + Quote(ImageName(i)) +
                     " repo_digests: " + Quote(repo + "@sha256:" + Hex(kImageSeed * 5 + i, 64)) +
                     " size: 73400320 spec { image: " + Quote(ImageName(i)) + " } }";
  return cri_support::fakes::Encode("runtime.v1.ImageStatusResponse", text);
}

std::string ContainerListRequest(const std::string& sandbox_id) {
  // node_main.cc uses these bytes as map keys for the replies, so the text must set exactly the
  // fields that the module's request carries.
  return cri_support::fakes::Encode("runtime.v1.ListContainersRequest",
                                    "filter { pod_sandbox_id: " + Quote(sandbox_id) + " }");
}

// Names the image by tag, as ContainerListReply lists it, and not by its sha256 reference.
std::string ImageStatusRequest(int i) {
  return cri_support::fakes::Encode("runtime.v1.ImageStatusRequest",
                                    "image { image: " + Quote(ImageName(i)) + " }");
}

std::string NativeContainerReply() {
  const std::string id = ContainerId();
  // Shares the id, labels and uid seed 11 with ContainerStatusReply, so both describe one
  // container. The two blobs alone bring the record to more than 15 KiB.
  std::string text =
      "container { id: " + Quote(id) + " " +
      Entry("labels", "io.cri-containerd.kind", "container") +
      Entry("labels", "io.kubernetes.container.name", "app") +
      Entry("labels", "io.kubernetes.pod.name", PodName(0)) +
      Entry("labels", "io.kubernetes.pod.namespace", "default") +
      Entry("labels", "io.kubernetes.pod.uid", Uid(11)) + "image: " + Quote(ImageName(0)) +
      " runtime { name: \"io.containerd.runc.v2\" options { type_url: "
      "\"containerd.runc.v1.Options\" value: \"\\022\\004runc\" } }"
      " spec { type_url: \"types.containerd.io/opencontainers/runtime-spec/1/Spec\" value: " +
      Quote(JsonBlob("oci-spec", 12 * 1024)) +
      " } snapshotter: \"overlayfs\" snapshot_key: " + Quote(id) +
      " created_at { seconds: 1700000000 nanos: 123456789 }"
      " updated_at { seconds: 1700000001 nanos: 5 }"
      " extensions { key: \"io.cri-containerd.container.metadata\" value { type_url: "
      "\"github.com/containerd/cri/pkg/store/container/Metadata\" value: " +
      Quote(JsonBlob("metadata", 3 * 1024)) + " } } }";
  return cri_support::fakes::Encode("containerd.services.containers.v1.GetContainerResponse", text);
}

}  // namespace cri_support::bench
