// CriClient: the module's one implementation of ICRIInterfaceBase.
#ifndef CRI_CLIENT_CRICLIENT_H_
#define CRI_CLIENT_CRICLIENT_H_

#include <grpc/support/sync.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api-lite.grpc.pb.h"
#include "api-v1-lite.grpc.pb.h"
#include "client/ICRIInterfaceBase.h"
#include "containerd-containers-lite.grpc.pb.h"

// Answers container and pod queries over whichever CRI version the endpoint speaks, and looks up
// containers directly in containerd. The CRI queries depend on a successful SetEndPoint, which
// sets api_version; Dispatch then selects the matching private variant. The native lookup takes
// its socket with each call and keeps its own cached stub, so it needs no binding. Only that cache
// has a lock: CRI queries may run in parallel with one another, but not with SetEndPoint, which
// changes the state they read.
class CriClient final : public ICRIInterfaceBase {
 public:
  using StringMap = std::map<std::string, std::string>;
  using StringSet = std::set<std::string>;

  CriClient();
  ~CriClient() override;
  // Copying is ruled out because the object owns its stubs and an initialised gpr_mu, which must
  // not be duplicated.
  CriClient(const CriClient&) = delete;
  CriClient& operator=(const CriClient&) = delete;

  bool IsWork() override;
  // May be called again to move to another endpoint; a failed attempt leaves the client unbound
  // rather than on the previous one.
  bool SetEndPoint(const std::string& endpoint, unsigned int& err_code, std::string& err_msg,
                   unsigned int timeout) override;
  bool InspectContainer(const std::string& container_id, StringMap& result,
                        unsigned int timeout) override;
  bool InspectSandbox(const std::string& pod_sandbox_id, StringMap& result,
                      unsigned int timeout) override;
  bool InspectLable(std::string& pod_sandbox_id, StringMap& labels, StringMap& errors,
                    unsigned int timeout) override;
  // images is a set, so containers that yield the same entry add it once, and its size can be
  // below the number of containers.
  bool InspectPodImage(const std::string& pod_sandbox_id, StringSet& images, StringMap& errors,
                       unsigned int timeout) override;
  bool GetPodMap(StringMap& pod_map, unsigned int timeout) override;
  int GetCriVersion() override;
  bool InspectPodStatus(const std::string& pod_sandbox_id, StringMap& result, StringMap& labels,
                        StringMap& annotations, unsigned int timeout) override;
  // Works on an unbound client, as bench/threads_module.cc uses it. Its timeout is in
  // milliseconds, while the benchmarks pass seconds to the CRI queries.
  bool InspectNativeContainer(const std::string& socket_path,
                              const std::string& container_namespace,
                              const std::string& container_id, ContainerdNativeInfo& native_info,
                              unsigned int& err_code, std::string& err_msg, unsigned int timeout_ms,
                              unsigned int max_recv_bytes) override;

  // Splits `text` at every `delimiter` (which must not be empty), dropping
  // empty parts unless `keep_empty`.
  static std::vector<std::string> stringSplit(const std::string& text, const std::string& delimiter,
                                              bool keep_empty);

 private:
  // Runs the variant of the bound API version; false when unbound.
  template <typename... Params, typename... Args>
  bool Dispatch(bool (CriClient::*v1)(Params...), bool (CriClient::*v1alpha2)(Params...),
                Args&&... args) {
    // Params is deduced from both pointers, so the two variants must have identical parameter
    // lists or the call will not compile. Args is deduced separately, which lets a std::string&
    // argument bind to a const std::string& parameter.
    switch (api_version) {
      case 2:
        return (this->*v1)(std::forward<Args>(args)...);
      case 1:
        return (this->*v1alpha2)(std::forward<Args>(args)...);
      default:
        // Reached with api_version 0; no output argument has been written, so the caller gets
        // false without an error code.
        return false;
    }
  }

  // Per-version variants; each is a one-line call into the shared logic.
  bool InspectContainerV1(const std::string& container_id, StringMap& result, unsigned int timeout);
  bool InspectContainerV1Alpha2(const std::string& container_id, StringMap& result,
                                unsigned int timeout);
  bool InspectSandboxV1(const std::string& pod_sandbox_id, StringMap& result, unsigned int timeout);
  bool InspectSandboxV1Alpha2(const std::string& pod_sandbox_id, StringMap& result,
                              unsigned int timeout);
  bool InspectLableV1(const std::string& pod_sandbox_id, StringMap& labels, StringMap& errors,
                      unsigned int timeout);
  bool InspectLableV1Alpha2(const std::string& pod_sandbox_id, StringMap& labels, StringMap& errors,
                            unsigned int timeout);
  bool InspectPodImageV1(const std::string& pod_sandbox_id, StringSet& images, StringMap& errors,
                         unsigned int timeout);
  bool InspectPodImageV1Alpha2(const std::string& pod_sandbox_id, StringSet& images,
                               StringMap& errors, unsigned int timeout);
  bool GetPodMapV1(StringMap& pod_map, unsigned int timeout);
  bool GetPodMapV1Alpha2(StringMap& pod_map, unsigned int timeout);
  bool InspectPodStatusV1(const std::string& pod_sandbox_id, StringMap& result, StringMap& labels,
                          StringMap& annotations, unsigned int timeout);
  bool InspectPodStatusV1Alpha2(const std::string& pod_sandbox_id, StringMap& result,
                                StringMap& labels, StringMap& annotations, unsigned int timeout);
  // The image variants differ in their Container type and so cannot go through Dispatch; the
  // InspectPodImage variant of the same version calls them.
  bool InspectImageV1(const runtime::v1::Container& container, StringSet& images, StringMap& errors,
                      unsigned int timeout);
  bool InspectImageV1Alpha2(const runtime::v1alpha2::Container& container, StringSet& images,
                            StringMap& errors, unsigned int timeout);

  // 0 unbound, 1 runtime.v1alpha2, 2 runtime.v1.
  int32_t api_version;
  std::unique_ptr<runtime::v1alpha2::RuntimeService::Stub> v1alpha2_runtime_stub;
  std::unique_ptr<runtime::v1alpha2::ImageService::Stub> v1alpha2_image_stub;
  // A non-null stub does not mean that its version is in use: after a fallback the runtime.v1 pair
  // from the first probe is still here. api_version decides.
  std::unique_ptr<runtime::v1::RuntimeService::Stub> v1_runtime_stub;
  std::unique_ptr<runtime::v1::ImageService::Stub> v1_image_stub;
  // Endpoint of the last successful probe.
  std::string cri_endpoint;
  // Endpoints the stub pairs were made for; a pair is reused only for its own.
  std::string v1alpha2_stub_endpoint;
  // Kept apart from cri_endpoint, because a failed probe can leave stubs made for an endpoint that
  // was never bound.
  std::string v1_stub_endpoint;

  // Native stub cache: native_mutex guards the three members after it.
  gpr_mu native_mutex;
  std::string native_target;
  // gRPC fixes a channel's receive limit when the channel is created, so a cached stub suits only
  // the limit it was made with.
  uint32_t native_max_recv;
  // Shared ownership lets a running call hold the stub after the lock is released, even if another
  // thread replaces the cached one.
  std::shared_ptr<containerd::services::containers::v1::Containers::Stub> native_stub;
};

#endif  // CRI_CLIENT_CRICLIENT_H_
