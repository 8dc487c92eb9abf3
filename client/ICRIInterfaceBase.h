// The interface a host program drives. The slot order and argument types of the
// virtual functions are the binary contract with the host: append nothing in
// between, reorder nothing.
#ifndef CRI_CLIENT_ICRIINTERFACEBASE_H_
#define CRI_CLIENT_ICRIINTERFACEBASE_H_

#include <map>
#include <set>
#include <string>

#include "containerd/ContainerdNativeInfo.h"

class ICRIInterfaceBase {
 public:
  ICRIInterfaceBase() {}

  // True once SetEndPoint has bound the client to a runtime.
  virtual bool IsWork() = 0;

  // Probes `endpoint` (a gRPC target, used verbatim) for runtime.v1, then
  // runtime.v1alpha2. On failure returns false with the gRPC status in
  // `err_code`/`err_msg`. `timeout` is in whole seconds per call.
  virtual bool SetEndPoint(const std::string& endpoint, unsigned int& err_code,
                           std::string& err_msg, unsigned int timeout) = 0;

  // Inserts "container_id", "container_name", "image_id", "image_name",
  // "started_at" and the runtime's verbose info into `result`.
  virtual bool InspectContainer(const std::string& container_id,
                                std::map<std::string, std::string>& result,
                                unsigned int timeout) = 0;

  // Inserts "ip", "container_id", "podUid", "podName", "podNamespace" and
  // "container_name" for a pod sandbox into `result`.
  virtual bool InspectSandbox(const std::string& pod_sandbox_id,
                              std::map<std::string, std::string>& result, unsigned int timeout) = 0;

  // Replaces `labels` with the labels of the sandbox `pod_sandbox_id`, when it
  // has any. `pod_sandbox_id` is never written.
  virtual bool InspectLable(std::string& pod_sandbox_id, std::map<std::string, std::string>& labels,
                            std::map<std::string, std::string>& errors, unsigned int timeout) = 0;

  // Adds the short names of the images of the pod's containers to `images`.
  virtual bool InspectPodImage(const std::string& pod_sandbox_id, std::set<std::string>& images,
                               std::map<std::string, std::string>& errors,
                               unsigned int timeout) = 0;

  // Fills `pod_map` with pod name -> sandbox id of every ready pod.
  virtual bool GetPodMap(std::map<std::string, std::string>& pod_map, unsigned int timeout) = 0;

  // 0 unbound, 1 runtime.v1alpha2, 2 runtime.v1.
  virtual int GetCriVersion() = 0;

  // InspectSandbox plus "created_at", the labels and the annotations.
  virtual bool InspectPodStatus(const std::string& pod_sandbox_id,
                                std::map<std::string, std::string>& result,
                                std::map<std::string, std::string>& labels,
                                std::map<std::string, std::string>& annotations,
                                unsigned int timeout) = 0;

  // Fetches containerd's own record of a container over containerd's socket.
  virtual bool InspectNativeContainer(const std::string& socket_path,
                                      const std::string& container_namespace,
                                      const std::string& container_id,
                                      ContainerdNativeInfo& native_info, unsigned int& err_code,
                                      std::string& err_msg, unsigned int timeout_ms,
                                      unsigned int max_recv_bytes) = 0;

  virtual ~ICRIInterfaceBase() {}
};

extern "C" {
// Returns a new client; the caller owns it and deletes it through the interface.
ICRIInterfaceBase* GetModuleBase();
// Does nothing; kept for hosts that call it before unloading.
void RemoveModule();
}

#endif  // CRI_CLIENT_ICRIINTERFACEBASE_H_
