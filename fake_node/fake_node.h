// The records of a small, made-up Kubernetes node: pods, their containers and
// the images they run. cri-fake-runtime serves them for the demo, and
// fake_node_test reads them back.
#ifndef CRI_FAKE_NODE_FAKE_NODE_H_
#define CRI_FAKE_NODE_FAKE_NODE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cri_support::fake_node {

using StringMap = std::map<std::string, std::string>;

// The CRI's ContainerState, with its wire numbers.
enum class ContainerState { kCreated = 0, kRunning = 1, kExited = 2, kUnknown = 3 };

// The enum value name ("CONTAINER_RUNNING").
const char* StateName(ContainerState state);

struct PodRecord {
  std::string id;
  std::string name;
  std::string uid;
  std::string pod_namespace;
  uint32_t attempt = 0;
  bool ready = true;
  int64_t created_at = 0;  // nanoseconds since the epoch
  std::string ip;          // empty once the pod's network is torn down
  bool host_network = false;
  StringMap labels;
  StringMap annotations;
  std::string runtime_handler;
};

struct ContainerRecord {
  std::string id;
  std::string pod_sandbox_id;
  std::string name;
  uint32_t attempt = 0;
  std::string image;      // the image as the pod spec names it
  std::string image_ref;  // the image id it resolved to
  ContainerState state = ContainerState::kRunning;
  int64_t created_at = 0;  // nanoseconds since the epoch, like the two below
  int64_t started_at = 0;
  int64_t finished_at = 0;
  int32_t exit_code = 0;
  std::string reason;
  StringMap labels;
  StringMap annotations;
  std::string log_path;
  int pid = 0;  // reported in the verbose info
};

struct ImageRecord {
  std::string id;
  std::vector<std::string> repo_tags;
  std::vector<std::string> repo_digests;
  uint64_t size = 0;
};

struct FakeNode {
  std::string runtime_name;
  std::string runtime_version;
  std::vector<PodRecord> pods;
  std::vector<ContainerRecord> containers;
  std::vector<ImageRecord> images;
  // containerd namespace that holds a native record of every container.
  std::string native_namespace;
};

// The demo node: four ready pods (one of them without containers yet) and one
// pod that is no longer ready, five containers, and images with tags, several
// tags, and a digest only.
const FakeNode& DemoNode();

// Lookups by exact id; nullptr when there is none.
const PodRecord* FindPod(const FakeNode& node, const std::string& id);
const ContainerRecord* FindContainer(const FakeNode& node, const std::string& id);
// The image named by its id, one of its tags or one of its digests.
const ImageRecord* FindImage(const FakeNode& node, const std::string& name);

}  // namespace cri_support::fake_node

#endif  // CRI_FAKE_NODE_FAKE_NODE_H_
