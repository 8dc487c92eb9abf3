/*
 * Answers CRI calls from the records of a FakeNode. ServeNode registers a handler for each listed
 * method under each served API version. A handler reads the request by field number through
 * WireFields, picks the matching records, renders them as text and lets Encoded turn that into a
 * reply. No schema checks the reading side, so the field numbers used here must agree with the CRI
 * message definitions. AddNativeRecords gives a fake containerd the same containers, so both views
 * describe one node.
 */
#include "tools/node_service.h"

#include <optional>
#include <stdexcept>

#include "tests/fakes/schema_codec.h"
#include "tools/node_text.h"
#include "tools/wire_fields.h"

namespace crinode {
namespace {

using crifake::CriApi;
using crifake::ReceivedCall;
using crifake::Reply;

// Thrown by a handler for a request it cannot read; answered as a server does.
struct BadRequest : std::runtime_error {
  BadRequest() : std::runtime_error("grpc: error unmarshalling request") {}
};

// Nested calls walk down embedded messages. An absent field reads as "" and an empty message
// parses, so a request without a filter gives an empty filter, not an error.
WireFields Parsed(const std::string& bytes) {
  WireFields fields;
  if (!fields.Parse(bytes)) throw BadRequest();
  return fields;
}

// The label selector of a filter: map entries with key 1 and value 2.
bool Selected(const StringMap& labels, const std::vector<std::string>& selector) {
  // Every entry must match, so an empty selector accepts any record. The comparison is exact, and
  // a label the record lacks fails even when the wanted value is empty.
  for (const std::string& entry_bytes : selector) {
    WireFields entry = Parsed(entry_bytes);
    auto it = labels.find(entry.Bytes(1));
    if (it == labels.end() || it->second != entry.Bytes(2)) return false;
  }
  return true;
}

// The state a filter asks for: present only with its wrapper message.
std::optional<uint64_t> StateFilter(const WireFields& filter, int number) {
  // Presence has to be tested apart from the value: proto3 leaves a zero enum off the wire, so a
  // filter for state 0 arrives as an empty wrapper. Has is then true and Varint gives 0, while a
  // missing wrapper means any state.
  if (!filter.Has(number)) return std::nullopt;
  return Parsed(filter.Bytes(number)).Varint(1);
}

class NodeAnswers {
 public:
  NodeAnswers(const FakeNode& node, CriApi api) : node_(node), api_(api) {}

  Reply Version(const ReceivedCall&) const {
    return Encoded("VersionResponse", VersionText(node_, api_ == CriApi::kV1 ? "v1" : "v1alpha2"));
  }

  Reply ListPodSandbox(const ReceivedCall& call) const {
    // The inner call takes the filter message out of field 1 of the request; the outer one splits
    // it into its own fields.
    const WireFields filter = Parsed(Parsed(call.body).Bytes(1));
    const std::string id = filter.Bytes(1);
    const std::optional<uint64_t> state = StateFilter(filter, 2);
    std::string items;
    for (const PodRecord& pod : node_.pods) {
      if (!id.empty() && pod.id != id) continue;
      // Ready is 0 on the wire and not ready is 1, so a filter with state 1 drops each ready pod.
      if (state && *state != (pod.ready ? 0u : 1u)) continue;
      if (!Selected(pod.labels, filter.AllBytes(3))) continue;
      items += "items { " + PodSandboxText(pod) + "} ";
    }
    return Encoded("ListPodSandboxResponse", items);
  }

  Reply PodSandboxStatus(const ReceivedCall& call) const {
    const std::string id = Parsed(call.body).Bytes(1);
    // Unlike the list calls, where an empty id means no restriction, a status call needs one.
    if (id.empty()) return Reply::Error(grpc::StatusCode::INVALID_ARGUMENT, "empty pod sandbox id");
    const PodRecord* pod = FindPod(node_, id);
    if (pod == nullptr) {
      return Reply::Error(grpc::StatusCode::NOT_FOUND, "pod sandbox \"" + id + "\" not found");
    }
    return Encoded("PodSandboxStatusResponse", PodSandboxStatusResponseText(*pod));
  }

  Reply ListContainers(const ReceivedCall& call) const {
    const WireFields filter = Parsed(Parsed(call.body).Bytes(1));
    const std::string id = filter.Bytes(1);
    const std::optional<uint64_t> state = StateFilter(filter, 2);
    const std::string pod_sandbox_id = filter.Bytes(3);
    std::string containers;
    for (const ContainerRecord& c : node_.containers) {
      if (!id.empty() && c.id != id) continue;
      // Compares the enum's number directly, so the values of `c.state` must equal those of the
      // CRI container state.
      if (state && *state != static_cast<uint64_t>(c.state)) continue;
      if (!pod_sandbox_id.empty() && c.pod_sandbox_id != pod_sandbox_id) continue;
      if (!Selected(c.labels, filter.AllBytes(4))) continue;
      containers += "containers { " + ContainerText(c) + "} ";
    }
    return Encoded("ListContainersResponse", containers);
  }

  Reply ContainerStatus(const ReceivedCall& call) const {
    const std::string id = Parsed(call.body).Bytes(1);
    if (id.empty()) return Reply::Error(grpc::StatusCode::INVALID_ARGUMENT, "empty container id");
    const ContainerRecord* c = FindContainer(node_, id);
    if (c == nullptr) {
      return Reply::Error(grpc::StatusCode::NOT_FOUND, "container \"" + id + "\" not found");
    }
    return Encoded("ContainerStatusResponse", ContainerStatusResponseText(*c));
  }

  // An image the node does not have is no error: the reply just has no image.
  Reply ImageStatus(const ReceivedCall& call) const {
    const std::string name = Parsed(Parsed(call.body).Bytes(1)).Bytes(1);
    const ImageRecord* image = FindImage(node_, name);
    return Encoded("ImageStatusResponse",
                   image == nullptr ? "" : "image { " + ImageText(*image) + "} ");
  }

  Reply ListImages(const ReceivedCall& call) const {
    // Three levels deep: the request's filter, the filter's image, and that image's name.
    const std::string name = Parsed(Parsed(Parsed(call.body).Bytes(1)).Bytes(1)).Bytes(1);
    std::string images;
    for (const ImageRecord& image : node_.images) {
      // Comparing addresses lists just the record FindImage picks, so a name resolves here as it
      // does in ImageStatus. The loop must therefore go over references, not copies.
      if (name.empty() || FindImage(node_, name) == &image) {
        images += "images { " + ImageText(image) + "} ";
      }
    }
    return Encoded("ListImagesResponse", images);
  }

 private:
  Reply Encoded(const std::string& message, const std::string& text) const {
    // The message name comes without its version; `api_` selects the package, so one handler
    // serves both API versions.
    return Reply::Ok(crifake::Encode(crifake::TypeName(api_, message), text));
  }

  // Held by reference: the node must outlive the handlers, and they see later changes to it.
  const FakeNode& node_;
  CriApi api_;
};

using Answer = Reply (NodeAnswers::*)(const ReceivedCall&) const;

}  // namespace

void ServeNode(const FakeNode& node, crifake::FakeCriRuntime& runtime) {
  // Paths leave out the API package, which MethodPath adds. A new handler is reachable only once
  // it has a row here.
  static const std::pair<const char*, Answer> kMethods[] = {
      {"RuntimeService/Version", &NodeAnswers::Version},
      {"RuntimeService/PodSandboxStatus", &NodeAnswers::PodSandboxStatus},
      {"RuntimeService/ListPodSandbox", &NodeAnswers::ListPodSandbox},
      {"RuntimeService/ListContainers", &NodeAnswers::ListContainers},
      {"RuntimeService/ContainerStatus", &NodeAnswers::ContainerStatus},
      {"ImageService/ListImages", &NodeAnswers::ListImages},
      {"ImageService/ImageStatus", &NodeAnswers::ImageStatus},
  };
  for (CriApi api : runtime.served()) {
    for (const auto& [method, answer] : kMethods) {
      runtime.SetHandler(
          crifake::MethodPath(api, method),
          [answers = NodeAnswers(node, api), answer = answer](const ReceivedCall& call) {
            try {
              return (answers.*answer)(call);
            } catch (const std::exception& e) {  // a bad request, mostly
              // A BadRequest thrown at any depth of parsing ends here and becomes a status for the
              // client instead of leaving the handler.
              return Reply::Error(grpc::StatusCode::INTERNAL, e.what());
            }
          });
    }
  }
}

void AddNativeRecords(const FakeNode& node, crifake::FakeContainerd& containerd) {
  // All containers go into the node's single native namespace.
  for (const ContainerRecord& c : node.containers) {
    containerd.AddContainer(node.native_namespace, NativeContainerText(node, c));
  }
}

}  // namespace crinode
