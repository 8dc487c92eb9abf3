// The operations of operations.h, made through the bare generated stubs. This
// side never loads the module, so it may link the generated code.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api-v1-lite.grpc.pb.h"
#include "bench/call_settings.h"
#include "bench/node_replies.h"
#include "bench/operations.h"
#include "containerd-containers-lite.grpc.pb.h"

namespace cri_support::bench {
namespace {

namespace v1 = runtime::v1;
namespace containers = containerd::services::containers::v1;

// The module's deadline: whole seconds from now.
void SetDeadline(grpc::ClientContext& context) {
  // The deadline is a fixed point in time, so it is taken anew for each context; one value kept
  // across calls would expire after 5 seconds.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kTimeoutSeconds));
}

// On success `error` keeps what it held, so a caller that tests it for emptiness has to clear it
// first. A timed-out Version call gives "Version failed: code 4, " followed by gRPC's message.
bool Ok(const grpc::Status& status, const char* operation, std::string& error) {
  if (status.ok()) return true;
  error = std::string(operation) + " failed: code " + std::to_string(status.error_code()) + ", " +
          status.error_message();
  return false;
}

// The stub pair the module makes for an endpoint: two channels, the runtime's
// connected by a Version call, as SetEndPoint does.
struct Stubs {
  std::unique_ptr<v1::RuntimeService::Stub> runtime;
  std::unique_ptr<v1::ImageService::Stub> image;
};

// Creating a channel does not connect it, so the Version call is what makes the runtime connection
// part of the set-up instead of the first operation. No call is made on the image stub here. Null
// means Version failed, with the reason in `error`.
std::shared_ptr<Stubs> ConnectedStubs(const std::string& target, std::string& error) {
  auto stubs = std::make_shared<Stubs>();
  stubs->runtime =
      v1::RuntimeService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
  stubs->image =
      v1::ImageService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  SetDeadline(context);
  v1::VersionResponse response;
  if (!Ok(stubs->runtime->Version(&context, v1::VersionRequest(), &response), "Version", error)) {
    return nullptr;
  }
  return stubs;
}

// Turns a plain function on stubs into a two-stage factory: the outer lambda connects once per
// node, the inner one runs per call. The inner lambda holds the shared pointer, so the stubs live
// as long as any copy of the call.
template <typename CallOn>
MakeCall OnStubs(CallOn call) {
  return [call](const NodeTargets& node, std::string& error) -> Call {
    std::shared_ptr<Stubs> stubs = ConnectedStubs(node.runtime, error);
    if (!stubs) return nullptr;
    return [stubs, call](std::string& error) { return call(*stubs, error); };
  };
}

bool InspectContainer(Stubs& stubs, std::string& error) {
  // Built on the first call only, so later calls do not pay for making the id.
  static const std::string id = ContainerId();
  v1::ContainerStatusRequest request;
  request.set_container_id(id);
  request.set_verbose(true);
  v1::ContainerStatusResponse response;
  grpc::ClientContext context;
  SetDeadline(context);
  return Ok(stubs.runtime->ContainerStatus(&context, request, &response), "ContainerStatus", error);
}

bool PodSandboxStatus(Stubs& stubs, std::string& error) {
  static const std::string id = SandboxId(0);
  v1::PodSandboxStatusRequest request;
  request.set_pod_sandbox_id(id);
  request.set_verbose(true);
  v1::PodSandboxStatusResponse response;
  grpc::ClientContext context;
  SetDeadline(context);
  return Ok(stubs.runtime->PodSandboxStatus(&context, request, &response), "PodSandboxStatus",
            error);
}

// Asks for a list filtered to one id, not for a status. Success rests on the gRPC status alone,
// not on how many sandboxes come back.
bool InspectLable(Stubs& stubs, std::string& error) {
  static const std::string id = SandboxId(0);
  v1::ListPodSandboxRequest request;
  request.mutable_filter()->set_id(id);
  v1::ListPodSandboxResponse response;
  grpc::ClientContext context;
  SetDeadline(context);
  return Ok(stubs.runtime->ListPodSandbox(&context, request, &response), "ListPodSandbox", error);
}

// Builds the same name-to-id map as the module, from a reply on the heap.
MakeCall GetPodMap(int pods) {
  return [pods](const NodeTargets& node, std::string& error) -> Call {
    std::shared_ptr<Stubs> stubs = ConnectedStubs(node.pod_lists.at(pods), error);
    if (!stubs) return nullptr;
    return [stubs, pods](std::string& error) {
      v1::ListPodSandboxRequest request;
      request.mutable_filter()->mutable_state()->set_state(v1::SANDBOX_READY);
      v1::ListPodSandboxResponse response;
      grpc::ClientContext context;
      SetDeadline(context);
      if (!Ok(stubs->runtime->ListPodSandbox(&context, request, &response), "ListPodSandbox",
              error)) {
        return false;
      }
      std::map<std::string, std::string> pod_map;
      for (const auto& sandbox : response.items()) {
        // emplace keeps the first id when a name repeats, and a sandbox without metadata is
        // skipped. Either makes the map smaller than the reply: three sandboxes, two sharing a
        // name, give two entries and fail the check against `pods` = 3.
        if (sandbox.has_metadata()) pod_map.emplace(sandbox.metadata().name(), sandbox.id());
      }
      if (pod_map.size() == static_cast<size_t>(pods)) return true;
      error = "ListPodSandbox: wrong number of pods";
      return false;
    };
  };
}

// One pod after another of the node of `c`: its containers, then the image of
// each.
MakeCall InspectPodImage(PodImageCase c) {
  return [c](const NodeTargets& node, std::string& error) -> Call {
    std::shared_ptr<Stubs> stubs = ConnectedStubs(node.runtime, error);
    if (!stubs) return nullptr;
    auto sandboxes = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < c.pods; ++i) sandboxes->push_back(PodImageSandbox(c.containers, i));
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [stubs, c, sandboxes, next](std::string& error) {
      v1::ListContainersRequest request;
      // The counter goes up by one per call and wraps by modulo: with 3 pods the calls take 0, 1,
      // 2, 0. `c.pods` has to be at least 1, as the modulo divides by the vector's size. The
      // atomic step gives concurrent calls different turns.
      request.mutable_filter()->set_pod_sandbox_id(
          (*sandboxes)[next->fetch_add(1) % sandboxes->size()]);
      v1::ListContainersResponse response;
      grpc::ClientContext context;
      SetDeadline(context);
      if (!Ok(stubs->runtime->ListContainers(&context, request, &response), "ListContainers",
              error)) {
        return false;
      }
      // Keeps the work per call fixed: with `c.containers` = 3, a successful call is one
      // ListContainers and three ImageStatus requests.
      if (response.containers_size() != c.containers) {
        error = "ListContainers: wrong number of containers";
        return false;
      }
      for (const auto& container : response.containers()) {
        v1::ImageStatusRequest image_request;
        image_request.mutable_image()->set_image(container.image().image());
        v1::ImageStatusResponse image_response;
        // A ClientContext serves one RPC, so each image lookup has its own, with a full deadline
        // counted from its own start.
        grpc::ClientContext image_context;
        SetDeadline(image_context);
        if (!Ok(stubs->image->ImageStatus(&image_context, image_request, &image_response),
                "ImageStatus", error)) {
          return false;
        }
      }
      return true;
    };
  };
}

std::unique_ptr<containers::Containers::Stub> NewContainersStub(const std::string& socket_path) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(static_cast<int>(kMaxRecvBytes));
  return containers::Containers::NewStub(
      grpc::CreateCustomChannel("unix://" + socket_path, grpc::InsecureChannelCredentials(), args));
}

bool Get(containers::Containers::Stub& stub, std::string& error) {
  static const std::string id = ContainerId();
  grpc::ClientContext context;
  context.AddMetadata("containerd-namespace", kContainerdNamespace);
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::milliseconds(kNativeTimeoutMs));
  containers::GetContainerRequest request;
  request.set_id(id);
  containers::GetContainerResponse response;
  if (!Ok(stub.Get(&context, request, &response), "Get", error)) return false;
  // An OK status is not enough: the reply must carry the container that was asked for.
  if (response.has_container() && response.container().id() == id) return true;
  error = "Get: missing container or mismatched id";
  return false;
}

Call InspectNativeContainer(const NodeTargets& node, std::string& error) {
  // Held by shared pointer so that the returned lambda can be copied and still use the one
  // channel.
  std::shared_ptr<containers::Containers::Stub> stub = NewContainersStub(node.containerd_socket);
  if (!Get(*stub, error)) return nullptr;  // connects
  return [stub](std::string& error) { return Get(*stub, error); };
}

}  // namespace

const std::vector<Operation>& Operations() {
  // Entries are matched by position, so their order must follow what OperationTable takes. The
  // first five are ready factories; the last two are functions that take a size or a case and
  // return a factory. The vector is never deleted, so it is not destroyed at exit.
  static const std::vector<Operation>* all = new std::vector<Operation>(OperationTable(
      {OnStubs(InspectContainer), OnStubs(PodSandboxStatus), OnStubs(PodSandboxStatus),
       OnStubs(InspectLable), InspectNativeContainer, GetPodMap, InspectPodImage}));
  return *all;
}

// A new stub on a new channel for every call.
Call NewChannelLookup(const std::string& socket_path, std::string& error) {
  // No connection is tried while making this call, so a bad socket path only shows up when the
  // call runs.
  error.clear();
  return [socket_path](std::string& error) {
    auto stub = NewContainersStub(socket_path);
    return Get(*stub, error);
  };
}

}  // namespace cri_support::bench
