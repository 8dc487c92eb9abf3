/*
 * Answers CRI calls from a node's records. A registered handler decodes the request body by its
 * schema type, picks the matching records, has them written as protobuf text and encodes that text
 * as the reply. One answering object is made per API version and method; it holds only a reference
 * to the node and the version, so nothing carries over between calls. A request that cannot be
 * parsed leaves as an exception, which the handler turns into an error reply. Native containerd
 * records take another path: they are written out once and handed over.
 */
#include "fake_node/node_service.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "fake_node/node_text.h"
#include "fakes/schema_codec.h"

namespace cri_support::fake_node {
namespace {

using fakes::CriApi;
using fakes::MessageOf;
using fakes::ReceivedCall;
using fakes::Reply;
using fakes::StringOf;

// Thrown by a handler for a request it cannot read; answered as a server does.
struct BadRequest : std::runtime_error {
  // The text reaches the client: the handler in ServeNode copies what() into the status message.
  BadRequest() : std::runtime_error("grpc: error unmarshalling request") {}
};

// Every entry of a filter's label selector is among `labels`.
bool Selected(const StringMap& labels, const google::protobuf::Message& filter) {
  // An empty selector runs the loop zero times and so selects everything. Several entries must all
  // match, key and value exactly.
  for (const auto& [key, value] : fakes::StringMapOf(filter, "label_selector")) {
    auto it = labels.find(key);
    if (it == labels.end() || it->second != value) return false;
  }
  return true;
}

// The state a filter asks for: present only with its wrapper message.
std::optional<int> StateFilter(const google::protobuf::Message& filter) {
  // Zero is a real state here (a ready sandbox, a created container), so the number alone could
  // not tell "no filter" from a filter for state 0.
  if (!fakes::Has(filter, "state")) return std::nullopt;
  return fakes::EnumOf(MessageOf(filter, "state"), "state");
}

class NodeAnswers {
 public:
  NodeAnswers(const FakeNode& node, CriApi api) : node_(node), api_(api) {}

  Reply Version(const ReceivedCall&) const {
    // The request body is not parsed, so this method never throws BadRequest.
    return Encoded("VersionResponse", VersionText(node_, api_ == CriApi::kV1 ? "v1" : "v1alpha2"));
  }

  Reply ListPodSandbox(const ReceivedCall& call) const {
    const auto request = Request(call, "ListPodSandboxRequest");
    // The filter is a reference into the request, so the request has to stay in a local variable
    // for as long as the filter is read.
    const google::protobuf::Message& filter = MessageOf(*request, "filter");
    const std::string id = StringOf(filter, "id");
    const std::optional<int> state = StateFilter(filter);
    std::string items;
    for (const PodRecord& pod : node_.pods) {
      // The filters are combined: a pod is listed only if it passes each one. An empty id means no
      // restriction.
      if (!id.empty() && pod.id != id) continue;
      // A ready pod counts as state 0 and any other as 1. On the demo node, state 1 leaves only
      // the replaced web pod, and a number such as 5 leaves none.
      if (state && *state != (pod.ready ? 0 : 1)) continue;
      if (!Selected(pod.labels, filter)) continue;
      items += "items { " + PodSandboxText(pod) + "} ";
    }
    return Encoded("ListPodSandboxResponse", items);
  }

  Reply PodSandboxStatus(const ReceivedCall& call) const {
    const std::string id = StringOf(*Request(call, "PodSandboxStatusRequest"), "pod_sandbox_id");
    // Checked before the lookup so that a missing id is reported as a bad argument and not as a
    // pod that was not found.
    if (id.empty()) return Reply::Error(grpc::StatusCode::INVALID_ARGUMENT, "empty pod sandbox id");
    const PodRecord* pod = FindPod(node_, id);
    if (pod == nullptr) {
      return Reply::Error(grpc::StatusCode::NOT_FOUND, "pod sandbox \"" + id + "\" not found");
    }
    return Encoded("PodSandboxStatusResponse", PodSandboxStatusResponseText(*pod));
  }

  Reply ListContainers(const ReceivedCall& call) const {
    const auto request = Request(call, "ListContainersRequest");
    const google::protobuf::Message& filter = MessageOf(*request, "filter");
    const std::string id = StringOf(filter, "id");
    const std::optional<int> state = StateFilter(filter);
    const std::string pod_sandbox_id = StringOf(filter, "pod_sandbox_id");
    std::string containers;
    for (const ContainerRecord& c : node_.containers) {
      if (!id.empty() && c.id != id) continue;
      // The cast works because ContainerState carries the wire numbers: a filter for 2 keeps only
      // the exited containers.
      if (state && *state != static_cast<int>(c.state)) continue;
      // With the web pod's id this keeps nginx and log-shipper; an id without containers gives an
      // empty list, not an error.
      if (!pod_sandbox_id.empty() && c.pod_sandbox_id != pod_sandbox_id) continue;
      if (!Selected(c.labels, filter)) continue;
      containers += "containers { " + ContainerText(c) + "} ";
    }
    return Encoded("ListContainersResponse", containers);
  }

  Reply ContainerStatus(const ReceivedCall& call) const {
    const std::string id = StringOf(*Request(call, "ContainerStatusRequest"), "container_id");
    if (id.empty()) return Reply::Error(grpc::StatusCode::INVALID_ARGUMENT, "empty container id");
    const ContainerRecord* c = FindContainer(node_, id);
    if (c == nullptr) {
      return Reply::Error(grpc::StatusCode::NOT_FOUND, "container \"" + id + "\" not found");
    }
    return Encoded("ContainerStatusResponse", ContainerStatusResponseText(*c));
  }

  // An image the node does not have is no error: the reply just has no image.
  Reply ImageStatus(const ReceivedCall& call) const {
    const auto request = Request(call, "ImageStatusRequest");
    const std::string name = StringOf(MessageOf(*request, "image"), "image");
    const ImageRecord* image = FindImage(node_, name);
    return Encoded("ImageStatusResponse",
                   image == nullptr ? "" : "image { " + ImageText(*image) + "} ");
  }

  Reply ListImages(const ReceivedCall& call) const {
    const auto request = Request(call, "ListImagesRequest");
    const std::string name = StringOf(MessageOf(MessageOf(*request, "filter"), "image"), "image");
    std::string images;
    for (const ImageRecord& image : node_.images) {
      // Compares addresses, so the loop variable must stay a reference into the node's list; a
      // copy would never be equal. FindImage returns the first match, so a name lists one image at
      // most, and an unknown name none.
      if (name.empty() || FindImage(node_, name) == &image) {
        images += "images { " + ImageText(image) + "} ";
      }
    }
    return Encoded("ListImagesResponse", images);
  }

 private:
  // The request of `message` type ("ListPodSandboxRequest") a call carries.
  std::unique_ptr<google::protobuf::Message> Request(const ReceivedCall& call,
                                                     const std::string& message) const {
    // The version selects the message type, so the same handler code reads v1 and v1alpha2
    // requests. The result is never null, since a failed parse throws.
    std::unique_ptr<google::protobuf::Message> request =
        fakes::Parse(fakes::TypeName(api_, message), call.body);
    if (request == nullptr) throw BadRequest();
    return request;
  }

  // The text must hold the fields of the response message itself, without an outer name or braces.
  // Empty text stands for a response with no fields set.
  Reply Encoded(const std::string& message, const std::string& text) const {
    return Reply::Ok(fakes::Encode(fakes::TypeName(api_, message), text));
  }

  const FakeNode& node_;
  CriApi api_;
};

using Answer = Reply (NodeAnswers::*)(const ReceivedCall&) const;

}  // namespace

void ServeNode(const FakeNode& node, fakes::FakeCriRuntime& runtime) {
  // Method names leave out the API version; MethodPath adds it for each version served.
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
      // The handler owns copies of the answering object and the member pointer, so it can outlive
      // this loop. The object still refers to the caller's node, which is read anew on each call.
      runtime.SetHandler(
          fakes::MethodPath(api, method),
          [answers = NodeAnswers(node, api), answer = answer](const ReceivedCall& call) {
            try {
              return (answers.*answer)(call);
            } catch (const std::exception& e) {  // a bad request, mostly
              return Reply::Error(grpc::StatusCode::INTERNAL, e.what());
            }
          });
    }
  }
}

// The text is built now, so a later change to the node does not show in what was added here,
// unlike the CRI answers.
void AddNativeRecords(const FakeNode& node, fakes::FakeContainerd& containerd) {
  for (const ContainerRecord& c : node.containers) {
    containerd.AddContainer(node.native_namespace, NativeContainerText(node, c));
  }
}

}  // namespace cri_support::fake_node
