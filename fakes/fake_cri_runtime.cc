/*
 * Scripts the same CRI answers under one or two protobuf packages. Short names such as
 * "RuntimeService/Version" are the common key: MethodTable maps them to message types, while
 * MethodPath and TypeName add the package of a version. The constructor gives each served path an
 * empty OK reply, Answer overwrites it, and Requests decodes what the base class recorded.
 */
#include "fakes/fake_cri_runtime.h"

#include <algorithm>
#include <map>

#include "fakes/schema_codec.h"

namespace cri_support::fakes {
namespace {

struct MethodTypes {
  const char* request;
  const char* response;
};

// Keys carry no package, so one table serves both versions. It is never freed, so references
// handed out by TypesOf stay valid until the process ends.
const std::map<std::string, MethodTypes>& MethodTable() {
  static const auto* table = new std::map<std::string, MethodTypes>{
      {"RuntimeService/Version", {"VersionRequest", "VersionResponse"}},
      {"RuntimeService/PodSandboxStatus", {"PodSandboxStatusRequest", "PodSandboxStatusResponse"}},
      {"RuntimeService/ListPodSandbox", {"ListPodSandboxRequest", "ListPodSandboxResponse"}},
      {"RuntimeService/ListContainers", {"ListContainersRequest", "ListContainersResponse"}},
      {"RuntimeService/ContainerStatus", {"ContainerStatusRequest", "ContainerStatusResponse"}},
      {"ImageService/ListImages", {"ListImagesRequest", "ListImagesResponse"}},
      {"ImageService/ImageStatus", {"ImageStatusRequest", "ImageStatusResponse"}},
  };
  return *table;
}

const MethodTypes& TypesOf(const std::string& method) {
  auto it = MethodTable().find(method);
  if (it == MethodTable().end()) throw std::runtime_error("not a CRI method: " + method);
  return it->second;
}

}  // namespace

const char* PackageOf(CriApi api) { return api == CriApi::kV1 ? "runtime.v1" : "runtime.v1alpha2"; }

std::string MethodPath(CriApi api, const std::string& method) {
  return "/" + std::string(PackageOf(api)) + "." + method;
}

std::string TypeName(CriApi api, const std::string& message) {
  return std::string(PackageOf(api)) + "." + message;
}

std::string ResponseOf(const std::string& method) { return TypesOf(method).response; }
std::string RequestOf(const std::string& method) { return TypesOf(method).request; }

// Each name here also needs an entry in MethodTable; without one the constructor would still set a
// reply, but scripting the method by text would throw.
const std::vector<std::string>& CriMethods() {
  static const auto* methods = new std::vector<std::string>{
      "RuntimeService/Version",         "RuntimeService/PodSandboxStatus",
      "RuntimeService/ListPodSandbox",  "RuntimeService/ListContainers",
      "RuntimeService/ContainerStatus", "ImageService/ListImages",
      "ImageService/ImageStatus"};
  return *methods;
}

FakeCriRuntime::FakeCriRuntime(std::vector<CriApi> served, std::string socket_path)
    : FakeGrpcServer(std::move(socket_path)), served_(std::move(served)) {
  // Uses served_, as the parameter has been moved from. A body of zero bytes parses as a message
  // with every field at its default.
  for (CriApi api : served_) {
    for (const std::string& method : CriMethods()) SetReply(MethodPath(api, method), Reply::Ok());
  }
}

void FakeCriRuntime::Answer(const std::string& method, const std::string& response_text) {
  for (CriApi api : served_) {
    SetReply(MethodPath(api, method),
             Reply::Ok(Encode(TypeName(api, ResponseOf(method)), response_text)));
  }
}

// MethodTable is not consulted: an unknown name is accepted, and both versions send the same raw
// body.
void FakeCriRuntime::Answer(const std::string& method, const Reply& reply) {
  for (CriApi api : served_) SetReply(MethodPath(api, method), reply);
}

// Calls to a version that is not served are included, since the base class records a call before
// it picks a handler.
std::vector<std::string> FakeCriRuntime::Requests(CriApi api, const std::string& method) const {
  std::vector<std::string> out;
  for (const ReceivedCall& call : calls(MethodPath(api, method))) {
    out.push_back(Decode(TypeName(api, RequestOf(method)), call.body));
  }
  return out;
}

}  // namespace cri_support::fakes
