/*
 * Writes the node's records in protobuf text format, ready to be encoded against a schema. Small
 * helpers produce one field or nested message each and end it with a space, so larger pieces are
 * made by plain concatenation. The public functions return only the fields of a message, without
 * its name or braces; list callers wrap each result themselves. String values go through one
 * quoting helper, while enum names and numbers are written bare, as the format requires.
 */
#include "fake_node/node_text.h"

#include <cstdio>

namespace cri_support::fake_node {
namespace {

// A text-format string literal.
std::string Quote(const std::string& value) {
  // Looping over unsigned char keeps bytes from 0x80 up positive, so they print as three octal
  // digits: a newline becomes \012, and the two UTF-8 bytes of "é" become \303\251.
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // Room for the backslash, three digits and the terminator; the largest byte, 255, gives
      // \377.
      char octal[5];
      // The fixed width matters: byte 1 followed by the character 7 becomes \0017, which cannot be
      // read as a different octal number.
      std::snprintf(octal, sizeof(octal), "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The name is written as it is, so it must be a schema field name. An empty value still writes the
// field, as two quotes.
std::string Field(const std::string& name, const std::string& value) {
  return name + ": " + Quote(value) + " ";
}

// A template so that 64-bit sizes and nanosecond times, and the unsigned attempt, are printed in
// their own type without narrowing.
template <typename Number>
std::string NumberField(const std::string& name, Number value) {
  return name + ": " + std::to_string(value) + " ";
}

// The fields must be empty or end in a space, which separates the last one from the closing brace.
std::string Message(const std::string& name, const std::string& fields) {
  return name + " { " + fields + "} ";
}

// Text format writes a map as repeated key and value entries: the label app=web becomes labels {
// key: "app" value: "web" }. An empty map adds nothing, and entries come out sorted by key.
std::string MapField(const std::string& name, const StringMap& map) {
  std::string out;
  for (const auto& [key, value] : map)
    out += Message(name, Field("key", key) + Field("value", value));
  return out;
}

// Keeps the vector's order, which matters for an image with several tags.
std::string Repeated(const std::string& name, const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += Field(name, value);
  return out;
}

std::string PodMetadata(const PodRecord& pod) {
  return Message("metadata", Field("name", pod.name) + Field("uid", pod.uid) +
                                 Field("namespace", pod.pod_namespace) +
                                 NumberField("attempt", pod.attempt));
}

std::string ContainerMetadata(const ContainerRecord& c) {
  return Message("metadata", Field("name", c.name) + NumberField("attempt", c.attempt));
}

// The enum names for the numbers 0 and 1 that the sandbox state filter compares with.
std::string PodState(const PodRecord& pod) {
  return std::string("state: ") + (pod.ready ? "SANDBOX_READY " : "SANDBOX_NOTREADY ");
}

// Splits nanoseconds into the two parts of a protobuf Timestamp: 1713772803184215302 gives seconds
// 1713772803 and nanos 184215302. The input must not be negative, because the remainder would then
// be negative too.
std::string Timestamp(const std::string& name, int64_t nanos) {
  return Message(
      name, NumberField("seconds", nanos / 1000000000) + NumberField("nanos", nanos % 1000000000));
}

}  // namespace

std::string VersionText(const FakeNode& node, const std::string& api_version) {
  return Field("version", "0.1.0") + Field("runtime_name", node.runtime_name) +
         Field("runtime_version", node.runtime_version) + Field("runtime_api_version", api_version);
}

// The shorter list form: the address and network mode appear only in the status text.
std::string PodSandboxText(const PodRecord& pod) {
  return Field("id", pod.id) + PodMetadata(pod) + PodState(pod) +
         NumberField("created_at", pod.created_at) + MapField("labels", pod.labels) +
         MapField("annotations", pod.annotations) + Field("runtime_handler", pod.runtime_handler);
}

// Returns the whole response, status and info together, so the caller encodes it without wrapping
// it.
std::string PodSandboxStatusResponseText(const PodRecord& pod) {
  const std::string network_mode = pod.host_network ? "NODE" : "POD";
  const std::string status =
      Field("id", pod.id) + PodMetadata(pod) + PodState(pod) +
      NumberField("created_at", pod.created_at) + Message("network", Field("ip", pod.ip)) +
      Message("linux", Message("namespaces", Message("options", "network: " + network_mode +
                                                                    " pid: CONTAINER ipc: POD "))) +
      MapField("labels", pod.labels) + MapField("annotations", pod.annotations) +
      Field("runtime_handler", pod.runtime_handler);
  // JSON carried inside a string map value. Its quotes are escaped by Quote when the map is
  // written, and parsing the text gives the JSON back unchanged.
  const std::string info = std::string("{\"image\":\"registry.k8s.io/pause:3.9\",") +
                           "\"processStatus\":\"" + (pod.ready ? "running" : "stopped") + "\"," +
                           "\"runtimeHandler\":\"" + pod.runtime_handler + "\"}";
  return Message("status", status) + MapField("info", {{"info", info}});
}

std::string ContainerText(const ContainerRecord& c) {
  return Field("id", c.id) + Field("pod_sandbox_id", c.pod_sandbox_id) + ContainerMetadata(c) +
         Message("image", Field("image", c.image)) + Field("image_ref", c.image_ref) +
         "state: " + StateName(c.state) + " " + NumberField("created_at", c.created_at) +
         MapField("labels", c.labels) + MapField("annotations", c.annotations);
}

// Adds to the list form the start and finish times, exit code, reason and log path. Times are
// plain nanosecond counts here, and a finish time of 0 goes with a container that has not exited.
std::string ContainerStatusResponseText(const ContainerRecord& c) {
  const std::string status =
      Field("id", c.id) + ContainerMetadata(c) + "state: " + StateName(c.state) + " " +
      NumberField("created_at", c.created_at) + NumberField("started_at", c.started_at) +
      NumberField("finished_at", c.finished_at) + NumberField("exit_code", c.exit_code) +
      Message("image", Field("image", c.image)) + Field("image_ref", c.image_ref) +
      Field("reason", c.reason) + MapField("labels", c.labels) +
      MapField("annotations", c.annotations) + Field("log_path", c.log_path);
  const std::string info = "{\"sandboxID\":\"" + c.pod_sandbox_id +
                           "\",\"pid\":" + std::to_string(c.pid) +
                           ",\"runtimeType\":\"io.containerd.runc.v2\"}";
  return Message("status", status) + MapField("info", {{"info", info}});
}

std::string ImageText(const ImageRecord& image) {
  return Field("id", image.id) + Repeated("repo_tags", image.repo_tags) +
         Repeated("repo_digests", image.repo_digests) + NumberField("size", image.size);
}

// Looks the pod up again by sandbox id, so the node passed in should be the one that holds the
// container.
std::string NativeContainerText(const FakeNode& node, const ContainerRecord& c) {
  const PodRecord* pod = FindPod(node, c.pod_sandbox_id);
  // The lookup can return null; the container's own name then stands in as hostname.
  const std::string hostname = pod != nullptr ? pod->name : c.name;
  // A copy, so that the extra label appears in the native record but not in the CRI answers.
  StringMap labels = c.labels;
  labels["io.cri-containerd.kind"] = "container";
  const std::string spec = "{\"ociVersion\":\"1.1.0\",\"hostname\":\"" + hostname +
                           "\",\"root\":{\"path\":\"rootfs\"},\"process\":{\"cwd\":\"/\"}}";
  const std::string metadata = "{\"Version\":\"v1\",\"Metadata\":{\"ID\":\"" + c.id +
                               "\",\"Name\":\"" + c.name + "\",\"SandboxID\":\"" +
                               c.pod_sandbox_id + "\"}}";
  // Times are Timestamp messages here, not nanosecond counts as in the CRI texts. The extensions
  // entry is spelled out by hand because its value is a message, and MapField writes string values
  // only.
  return Field("id", c.id) + MapField("labels", labels) + Field("image", c.image) +
         Message("runtime",
                 Field("name", "io.containerd.runc.v2") +
                     Message("options", Field("type_url", "containerd.runc.v1.Options"))) +
         Message("spec",
                 Field("type_url", "types.containerd.io/opencontainers/runtime-spec/1/Spec") +
                     Field("value", spec)) +
         Field("snapshotter", "overlayfs") + Field("snapshot_key", c.id) +
         Timestamp("created_at", c.created_at) + Timestamp("updated_at", c.started_at) +
         Message(
             "extensions",
             Field("key", "io.cri-containerd.container.metadata") +
                 Message("value", Field("type_url",
                                        "github.com/containerd/cri/pkg/store/container/Metadata") +
                                      Field("value", metadata)));
}

}  // namespace cri_support::fake_node
