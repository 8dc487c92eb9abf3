#include "client/CriClient.h"

#include "client/cri_api.h"
#include "client/endpoint_probe.h"
#include "client/listing_inspection.h"
#include "client/status_inspection.h"
#include "client/string_split.h"
#include "containerd/gpr_mutex_guard.h"

using cri::client::ReportStatus;
using cri::client::RuntimeAnswered;
using cri::client::StubPair;

namespace {
constexpr char kEndpointWithNul[] = "endpoint contains a NUL byte";
}  // namespace

// A gpr_mu is a plain C object: it has to be initialised before its first use and destroyed once,
// which the destructor does. Version 0 makes the client start unbound.
CriClient::CriClient() : api_version(0), native_max_recv(0) { gpr_mu_init(&native_mutex); }

// Releases the stubs first and the mutex last, since native_stub belongs to the state that the
// mutex guards. No lock is taken here, so every call on the client must have ended.
CriClient::~CriClient() {
  v1alpha2_runtime_stub.reset();
  v1alpha2_image_stub.reset();
  v1_runtime_stub.reset();
  v1_image_stub.reset();
  native_stub.reset();
  GprMutexGuard::Destroy(&native_mutex);
}

bool CriClient::IsWork() {
  // Looks at local state only and sends nothing, so it stays true if the runtime goes away after
  // binding.
  return (api_version == 1 && v1alpha2_runtime_stub && v1alpha2_image_stub) ||
         (api_version == 2 && v1_runtime_stub && v1_image_stub);
}

// Returns 0 after a failed SetEndPoint too, even if an earlier one had succeeded.
int CriClient::GetCriVersion() { return api_version; }

bool CriClient::SetEndPoint(const std::string& endpoint, unsigned int& err_code,
                            std::string& err_msg, unsigned int timeout) {
  api_version = 0;
  // gRPC reads the target as a C string, so a NUL would cut it short and bind
  // to a socket the host did not name.
  if (endpoint.find('\0') != std::string::npos) {
    return ReportStatus(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kEndpointWithNul),
                        err_code, err_msg);
  }
  // err_code and err_msg are written only once `endpoint` is no longer read:
  // a host may pass one string as both.
  StubPair<V1Api> v1(v1_runtime_stub, v1_image_stub, v1_stub_endpoint);
  v1.BindTo(endpoint);
  const grpc::Status v1_status = v1.Version(timeout);
  if (RuntimeAnswered(v1_status)) {
    cri_endpoint = endpoint;
    api_version = 2;
    return true;
  }
  // Only a runtime without runtime.v1 gets the fallback.
  if (v1_status.error_code() != grpc::StatusCode::UNIMPLEMENTED) {
    return ReportStatus(v1_status, err_code, err_msg);
  }
  StubPair<V1Alpha2Api> v1alpha2(v1alpha2_runtime_stub, v1alpha2_image_stub,
                                 v1alpha2_stub_endpoint);
  v1alpha2.BindTo(endpoint);
  const grpc::Status v1alpha2_status = v1alpha2.Version(timeout);
  if (!RuntimeAnswered(v1alpha2_status)) return ReportStatus(v1alpha2_status, err_code, err_msg);
  cri_endpoint = endpoint;
  api_version = 1;
  // The runtime.v1 message stays in err_msg.
  err_code = 0;
  err_msg = v1_status.error_message();
  return true;
}

bool CriClient::InspectContainer(const std::string& container_id, StringMap& result,
                                 unsigned int timeout) {
  // Both variants go in as member pointers and the arguments follow once. If the client is
  // unbound, the result is false and the map stays untouched.
  return Dispatch(&CriClient::InspectContainerV1, &CriClient::InspectContainerV1Alpha2,
                  container_id, result, timeout);
}

bool CriClient::InspectSandbox(const std::string& pod_sandbox_id, StringMap& result,
                               unsigned int timeout) {
  return Dispatch(&CriClient::InspectSandboxV1, &CriClient::InspectSandboxV1Alpha2, pod_sandbox_id,
                  result, timeout);
}

bool CriClient::InspectLable(std::string& pod_sandbox_id, StringMap& labels, StringMap& errors,
                             unsigned int timeout) {
  // The interface takes the id by non-const reference, but both variants take it as const, so the
  // caller's string is not changed.
  return Dispatch(&CriClient::InspectLableV1, &CriClient::InspectLableV1Alpha2, pod_sandbox_id,
                  labels, errors, timeout);
}

bool CriClient::InspectPodImage(const std::string& pod_sandbox_id, StringSet& images,
                                StringMap& errors, unsigned int timeout) {
  return Dispatch(&CriClient::InspectPodImageV1, &CriClient::InspectPodImageV1Alpha2,
                  pod_sandbox_id, images, errors, timeout);
}

bool CriClient::GetPodMap(StringMap& pod_map, unsigned int timeout) {
  // There is no separate error map: after a failed call, bench/scale.cc reads "error_code" and
  // "error_message" from pod_map itself. An unbound client returns false without adding them.
  return Dispatch(&CriClient::GetPodMapV1, &CriClient::GetPodMapV1Alpha2, pod_map, timeout);
}

bool CriClient::InspectPodStatus(const std::string& pod_sandbox_id, StringMap& result,
                                 StringMap& labels, StringMap& annotations, unsigned int timeout) {
  // result, labels and annotations share one type, so swapping them here or in a variant would
  // still compile.
  return Dispatch(&CriClient::InspectPodStatusV1, &CriClient::InspectPodStatusV1Alpha2,
                  pod_sandbox_id, result, labels, annotations, timeout);
}

// ---- per-version variants ----------------------------------------------------

bool CriClient::InspectContainerV1(const std::string& container_id, StringMap& result,
                                   unsigned int timeout) {
  // The template borrows the raw stub pointer and no lock is held. SetEndPoint may replace the
  // stub, so it must not run while a query is in progress.
  return cri::client::InspectContainerOn<V1Api>(v1_runtime_stub.get(), container_id, result,
                                                timeout);
}

bool CriClient::InspectContainerV1Alpha2(const std::string& container_id, StringMap& result,
                                         unsigned int timeout) {
  return cri::client::InspectContainerOn<V1Alpha2Api>(v1alpha2_runtime_stub.get(), container_id,
                                                      result, timeout);
}

bool CriClient::InspectSandboxV1(const std::string& pod_sandbox_id, StringMap& result,
                                 unsigned int timeout) {
  return cri::client::InspectSandboxOn<V1Api>(v1_runtime_stub.get(), pod_sandbox_id, result,
                                              timeout);
}

bool CriClient::InspectSandboxV1Alpha2(const std::string& pod_sandbox_id, StringMap& result,
                                       unsigned int timeout) {
  return cri::client::InspectSandboxOn<V1Alpha2Api>(v1alpha2_runtime_stub.get(), pod_sandbox_id,
                                                    result, timeout);
}

bool CriClient::InspectLableV1(const std::string& pod_sandbox_id, StringMap& labels,
                               StringMap& errors, unsigned int timeout) {
  return cri::client::InspectLableOn<V1Api>(v1_runtime_stub.get(), pod_sandbox_id, labels, errors,
                                            timeout);
}

bool CriClient::InspectLableV1Alpha2(const std::string& pod_sandbox_id, StringMap& labels,
                                     StringMap& errors, unsigned int timeout) {
  return cri::client::InspectLableOn<V1Alpha2Api>(v1alpha2_runtime_stub.get(), pod_sandbox_id,
                                                  labels, errors, timeout);
}

bool CriClient::InspectPodImageV1(const std::string& pod_sandbox_id, StringSet& images,
                                  StringMap& errors, unsigned int timeout) {
  // The listing goes through the runtime stub, and the callback looks up a container's image
  // through the image stub. The callback drops the bool from InspectImageV1, so a failed lookup
  // shows only in what it leaves in errors and images. Each lookup gets the full timeout, so the
  // whole call can last longer than that.
  return cri::client::InspectPodImageOn<V1Api>(
      v1_runtime_stub.get(), pod_sandbox_id, errors, timeout,
      [&](const runtime::v1::Container& c) { InspectImageV1(c, images, errors, timeout); });
}

bool CriClient::InspectPodImageV1Alpha2(const std::string& pod_sandbox_id, StringSet& images,
                                        StringMap& errors, unsigned int timeout) {
  // The two API versions have unrelated generated Container types, so this callback cannot be
  // shared with the runtime.v1 variant.
  return cri::client::InspectPodImageOn<V1Alpha2Api>(
      v1alpha2_runtime_stub.get(), pod_sandbox_id, errors, timeout,
      [&](const runtime::v1alpha2::Container& c) {
        InspectImageV1Alpha2(c, images, errors, timeout);
      });
}

bool CriClient::GetPodMapV1(StringMap& pod_map, unsigned int timeout) {
  return cri::client::GetPodMapOn<V1Api>(v1_runtime_stub.get(), pod_map, timeout);
}

bool CriClient::GetPodMapV1Alpha2(StringMap& pod_map, unsigned int timeout) {
  return cri::client::GetPodMapOn<V1Alpha2Api>(v1alpha2_runtime_stub.get(), pod_map, timeout);
}

bool CriClient::InspectPodStatusV1(const std::string& pod_sandbox_id, StringMap& result,
                                   StringMap& labels, StringMap& annotations,
                                   unsigned int timeout) {
  return cri::client::InspectPodStatusOn<V1Api>(v1_runtime_stub.get(), pod_sandbox_id, result,
                                                labels, annotations, timeout);
}

bool CriClient::InspectPodStatusV1Alpha2(const std::string& pod_sandbox_id, StringMap& result,
                                         StringMap& labels, StringMap& annotations,
                                         unsigned int timeout) {
  return cri::client::InspectPodStatusOn<V1Alpha2Api>(v1alpha2_runtime_stub.get(), pod_sandbox_id,
                                                      result, labels, annotations, timeout);
}

bool CriClient::InspectImageV1(const runtime::v1::Container& container, StringSet& images,
                               StringMap& errors, unsigned int timeout) {
  // Uses the image stub, unlike the other variants; this is why IsWork asks for both stubs of a
  // version.
  return cri::client::InspectImageOn<V1Api>(v1_image_stub.get(), container, images, errors,
                                            timeout);
}

bool CriClient::InspectImageV1Alpha2(const runtime::v1alpha2::Container& container,
                                     StringSet& images, StringMap& errors, unsigned int timeout) {
  return cri::client::InspectImageOn<V1Alpha2Api>(v1alpha2_image_stub.get(), container, images,
                                                  errors, timeout);
}

std::vector<std::string> CriClient::stringSplit(const std::string& text,
                                                const std::string& delimiter, bool keep_empty) {
  // For "a,,b" split at ",", the parts are "a" and "b", or "a", "" and "b" with keep_empty.
  return cri::client::stringSplit(text, delimiter, keep_empty);
}
