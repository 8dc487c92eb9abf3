// containerd's own record of one container, as InspectNativeContainer hands it
// to the host. The field order and types are part of the host interface.
#ifndef CRI_CONTAINERD_CONTAINERDNATIVEINFO_H_
#define CRI_CONTAINERD_CONTAINERDNATIVEINFO_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>

struct ContainerdNativeInfo {
  std::string id;
  std::string runtime_name;
  std::string image;
  std::string snapshotter;
  std::string snapshot_key;
  std::map<std::string, std::string> labels;
  std::set<std::string> extension_names;
  std::string spec_type_url;
  std::string spec_value;  // raw bytes, not text
  bool has_created_at = false;
  int64_t created_at_seconds = 0;
  int32_t created_at_nanos = 0;
};

#endif  // CRI_CONTAINERD_CONTAINERDNATIVEINFO_H_
