/*
 * Turns one parsed command into calls on a single CRI client and prints a block for what each call
 * returns. Run picks the command and, except for native, binds the client to the endpoint before
 * anything else is asked of it. An inspect operation follows one path: Begin opens the block, the
 * client call fills local maps or sets, Returned prints the result and notes a failure, then the
 * filled values are printed. The failures gather across the whole run, and main reads them
 * afterwards to choose the exit status.
 */
#include "tools/cri-host/host_commands.h"

#include <map>
#include <set>

namespace cri_support::host {
namespace {

// Maps the number from GetCriVersion to an API name. A number outside 0 to 2 gives "unknown", so a
// module that reports something new still prints a line.
const char* ApiName(int cri_version) {
  switch (cri_version) {
    case 2:
      return "runtime.v1";
    case 1:
      return "runtime.v1alpha2";
    case 0:
      return "none";
  }
  return "unknown";
}

}  // namespace

void HostCommands::Run() {
  const std::string& command = options_.command;
  const std::vector<std::string>& args = options_.args;
  // Handled before Bind because it gets its socket as an argument and may run with no endpoint.
  // The args indexes here and below rely on ParseHostOptions having checked the argument count of
  // each command.
  if (command == "native") {
    Native(args[0], args[1], args[2]);
    return;
  }
  if (command == "all") {
    All();
    return;
  }
  // Only version shows a successful bind as a block of its own; for the other commands a block
  // appears only when binding fails.
  if (!Bind(command == "version")) return;
  // Only here to satisfy Pods, which prints the map itself; All is the caller that goes on to use
  // the contents.
  std::map<std::string, std::string> pod_map;
  if (command == "version") {
    Version();
  } else if (command == "pods") {
    Pods(pod_map);
  } else if (command == "pod") {
    Pod(args[0]);
  } else if (command == "sandbox") {
    Sandbox(args[0]);
  } else if (command == "labels") {
    Labels(args[0]);
  } else if (command == "images") {
    Images(args[0]);
  } else if (command == "container") {
    Container(args[0]);
  }
}

// Walks the node in one run, carrying on after a failed operation so that one run reports as many
// failures as possible. Only a failed bind ends it early. If GetPodMap fails the per-pod blocks
// are skipped, but the containers named with --container are still inspected, as they don't depend
// on the pod map.
void HostCommands::All() {
  if (!Bind(true)) return;
  Version();
  std::map<std::string, std::string> pod_map;
  if (Pods(pod_map)) {
    for (const auto& [name, sandbox_id] : pod_map) {
      Pod(sandbox_id);
      Labels(sandbox_id);
      Images(sandbox_id);
    }
  }
  for (const std::string& container_id : options_.containers) Container(container_id);
}

// Passes `ok` through so that callers can wrap the client call in it. The call is evaluated first,
// as an argument, and the entries it filled are printed afterwards. A failure of InspectSandbox on
// abc is noted as "InspectSandbox abc", one of IsWork as plain "IsWork".
bool HostCommands::Returned(bool ok, const std::string& operation, const std::string& arg) {
  out_.Flag("returned", ok);
  if (!ok) failures_.push_back(arg.empty() ? operation : operation + " " + arg);
  return ok;
}

bool HostCommands::Bind(bool print) {
  unsigned int err_code = 0;
  std::string err_msg;
  const bool ok =
      client_.SetEndPoint(options_.endpoint, err_code, err_msg, options_.timeout_seconds);
  // The call comes before Begin so that a quiet success leaves no trace in the output; a failure
  // falls through and is printed whatever `print` says.
  if (ok && !print) return true;
  out_.Begin("SetEndPoint", {options_.endpoint});
  Returned(ok, "SetEndPoint", options_.endpoint);
  if (!ok) {
    out_.Entry("err_code", std::to_string(err_code));
    out_.Entry("err_msg", err_msg);
  }
  return ok;
}

bool HostCommands::Version() {
  out_.Begin("IsWork");
  const bool working = Returned(client_.IsWork(), "IsWork");
  // Asked even when IsWork returned false. The number is printed but never noted as a failure, so
  // the result of this method rests on IsWork alone.
  const int cri_version = client_.GetCriVersion();
  out_.Begin("GetCriVersion");
  out_.Entry("returned", std::to_string(cri_version));
  out_.Entry("api", ApiName(cri_version));
  return working;
}

bool HostCommands::Pods(std::map<std::string, std::string>& pod_map) {
  out_.Begin("GetPodMap");
  const bool ok = Returned(client_.GetPodMap(pod_map, options_.timeout_seconds), "GetPodMap");
  // Printed on failure too, so whatever the call left in the map can be seen; the inspect methods
  // below do the same.
  out_.Map("pod_map", pod_map);
  return ok;
}

bool HostCommands::Pod(const std::string& sandbox_id) {
  std::map<std::string, std::string> result, labels, annotations;
  out_.Begin("InspectPodStatus", {sandbox_id});
  const bool ok = Returned(
      client_.InspectPodStatus(sandbox_id, result, labels, annotations, options_.timeout_seconds),
      "InspectPodStatus", sandbox_id);
  out_.Map("result", result);
  out_.Map("labels", labels);
  out_.Map("annotations", annotations);
  return ok;
}

bool HostCommands::Sandbox(const std::string& sandbox_id) {
  std::map<std::string, std::string> result;
  out_.Begin("InspectSandbox", {sandbox_id});
  const bool ok = Returned(client_.InspectSandbox(sandbox_id, result, options_.timeout_seconds),
                           "InspectSandbox", sandbox_id);
  out_.Map("result", result);
  return ok;
}

bool HostCommands::Labels(const std::string& sandbox_id) {
  std::string id = sandbox_id;  // the interface takes it by non-const reference
  std::map<std::string, std::string> labels, errors;
  // The heading and the failure note use `sandbox_id`, not the copy, so they show the id that was
  // asked for even if the call changes `id`.
  out_.Begin("InspectLable", {sandbox_id});
  const bool ok = Returned(client_.InspectLable(id, labels, errors, options_.timeout_seconds),
                           "InspectLable", sandbox_id);
  out_.Map("labels", labels);
  out_.Map("errors", errors);
  return ok;
}

bool HostCommands::Images(const std::string& sandbox_id) {
  std::set<std::string> images;
  std::map<std::string, std::string> errors;
  out_.Begin("InspectPodImage", {sandbox_id});
  const bool ok =
      Returned(client_.InspectPodImage(sandbox_id, images, errors, options_.timeout_seconds),
               "InspectPodImage", sandbox_id);
  out_.Set("images", images);
  out_.Map("errors", errors);
  return ok;
}

bool HostCommands::Container(const std::string& container_id) {
  std::map<std::string, std::string> result;
  out_.Begin("InspectContainer", {container_id});
  const bool ok = Returned(client_.InspectContainer(container_id, result, options_.timeout_seconds),
                           "InspectContainer", container_id);
  out_.Map("result", result);
  return ok;
}

bool HostCommands::Native(const std::string& socket, const std::string& container_namespace,
                          const std::string& id) {
  ContainerdNativeInfo info;
  unsigned int err_code = 0;
  std::string err_msg;
  out_.Begin("InspectNativeContainer", {socket, container_namespace, id});
  const bool ok = Returned(
      client_.InspectNativeContainer(socket, container_namespace, id, info, err_code, err_msg,
                                     options_.timeout_ms, options_.max_recv_bytes),
      "InspectNativeContainer", id);
  // Unlike in Bind, the error pair is printed on success as well, so a caller can see what the
  // module leaves there.
  out_.Entry("err_code", std::to_string(err_code));
  out_.Entry("err_msg", err_msg);
  // The record is printed only when the call succeeded.
  if (!ok) return false;
  out_.Entry("native.id", info.id);
  out_.Entry("native.runtime_name", info.runtime_name);
  out_.Entry("native.image", info.image);
  out_.Entry("native.snapshotter", info.snapshotter);
  out_.Entry("native.snapshot_key", info.snapshot_key);
  out_.Map("native.labels", info.labels);
  out_.Set("native.extension_names", info.extension_names);
  out_.Entry("native.spec_type_url", info.spec_type_url);
  out_.Bytes("native.spec_value", info.spec_value);
  out_.Flag("native.has_created_at", info.has_created_at);
  // Both parts of the time are printed whatever has_created_at says; the flag above tells a reader
  // whether a time was present.
  out_.Entry("native.created_at_seconds", std::to_string(info.created_at_seconds));
  out_.Entry("native.created_at_nanos", std::to_string(info.created_at_nanos));
  return true;
}

}  // namespace cri_support::host
