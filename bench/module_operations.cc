// The operations of operations.h, made through the loaded module.
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/call_settings.h"
#include "bench/module_client.h"
#include "bench/node_replies.h"
#include "bench/operations.h"

namespace cri_support::bench {
namespace {

using StringMap = std::map<std::string, std::string>;
using SharedClient = std::shared_ptr<ICRIInterfaceBase>;

// Reads the failure back out of the map the client filled. A missing code shows as "?" and a
// missing message as nothing, so an empty map gives "InspectSandbox failed: code ?, ".
std::string ErrorOf(const char* operation, const StringMap& entries) {
  auto code = entries.find("error_code");
  auto message = entries.find("error_message");
  return std::string(operation) + " failed: code " + (code == entries.end() ? "?" : code->second) +
         ", " + (message == entries.end() ? "" : message->second);
}

// An operation on a client bound to the node's runtime; `call` gets the client.
template <typename CallOn>
MakeCall OnBoundClient(CallOn call) {
  // Binding happens once here, at setup, so the returned Call pays only for the operation itself.
  return [call](const NodeTargets& node, std::string& error) -> Call {
    SharedClient client = BoundClient(node.runtime, error);
    if (!client) return nullptr;
    // The Call shares ownership of the client, keeping it alive for as long as the Call exists.
    // Its `error` is the one passed to each call, not the setup's string, which may be gone by
    // then.
    return [client, call](std::string& error) { return call(*client, error); };
  };
}

bool InspectContainer(ICRIInterfaceBase& client, std::string& error) {
  // Built on the first call and then shared read-only by all threads, so later calls don't pay for
  // making the id.
  static const std::string id = ContainerId();
  StringMap result;
  if (client.InspectContainer(id, result, kTimeoutSeconds)) return true;
  error = ErrorOf("InspectContainer", result);
  return false;
}

bool InspectSandbox(ICRIInterfaceBase& client, std::string& error) {
  static const std::string id = SandboxId(0);
  StringMap result;
  if (client.InspectSandbox(id, result, kTimeoutSeconds)) return true;
  error = ErrorOf("InspectSandbox", result);
  return false;
}

bool InspectPodStatus(ICRIInterfaceBase& client, std::string& error) {
  static const std::string id = SandboxId(0);
  StringMap result;
  StringMap labels;
  StringMap annotations;
  if (client.InspectPodStatus(id, result, labels, annotations, kTimeoutSeconds)) return true;
  error = ErrorOf("InspectPodStatus", result);
  return false;
}

// The interface takes the id by non-const reference, so each thread builds a
// copy of its own once, on its first call: a module that wrote to it would
// touch neither a const object nor another thread's id.
bool InspectLable(ICRIInterfaceBase& client, std::string& error) {
  thread_local std::string id = SandboxId(0);
  StringMap labels;
  StringMap errors;
  // A reply without labels counts as a failure even when the client reports success; `errors` may
  // then be empty and the message carry code "?".
  if (client.InspectLable(id, labels, errors, kTimeoutSeconds) && !labels.empty()) return true;
  error = ErrorOf("InspectLable", errors);
  return false;
}

MakeCall GetPodMap(int pods) {
  return [pods](const NodeTargets& node, std::string& error) -> Call {
    // `at` throws std::out_of_range when the node has no listing for this pod count, so `pods`
    // must be one of the node's keys.
    SharedClient client = BoundClient(node.pod_lists.at(pods), error);
    if (!client) return nullptr;
    return [client, pods](std::string& error) {
      StringMap pod_map;
      // The size check catches a short listing: with `pods` 1000, a map of 999 entries fails. Pods
      // and error entries come back in the same map, which is why ErrorOf reads `pod_map`.
      if (client->GetPodMap(pod_map, kTimeoutSeconds) &&
          pod_map.size() == static_cast<size_t>(pods)) {
        return true;
      }
      error = ErrorOf("GetPodMap", pod_map);
      return false;
    };
  };
}

// One pod after another of the node of `c`.
MakeCall InspectPodImage(PodImageCase c) {
  return [c](const NodeTargets& node, std::string& error) -> Call {
    SharedClient client = BoundClient(node.runtime, error);
    if (!client) return nullptr;
    // The ids are made at setup, outside the calls. They and the cursor sit behind shared pointers
    // because a std::function must be copyable and an atomic is not; copies of the Call thus
    // advance one common cursor.
    auto sandboxes = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < c.pods; ++i) sandboxes->push_back(PodImageSandbox(c.containers, i));
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [client, c, sandboxes, next](std::string& error) {
      // fetch_add hands each call its own index, also across threads. With 10 pods, indexes 0 to 9
      // visit each pod once and index 10 wraps to pod 0. `c.pods` must be above zero for the
      // modulo.
      const std::string& sandbox = (*sandboxes)[next->fetch_add(1) % sandboxes->size()];
      std::set<std::string> images;
      StringMap errors;
      // The set folds equal names together, so the count matches only if each container's own
      // image was found: 50 containers need 50 distinct names.
      if (client->InspectPodImage(sandbox, images, errors, kTimeoutSeconds) && errors.empty() &&
          images.size() == static_cast<size_t>(c.containers)) {
        return true;
      }
      error = ErrorOf("InspectPodImage", errors);
      return false;
    };
  };
}

// Unlike the bound operations, this passes the socket path and receive limit on every call and
// gets its error through `code` and `message` instead of a map.
bool LookUp(ICRIInterfaceBase& client, const std::string& socket_path, unsigned max_recv,
            std::string& error) {
  static const std::string id = ContainerId();
  ContainerdNativeInfo info;
  unsigned int code = 0;
  std::string message;
  if (client.InspectNativeContainer(socket_path, kContainerdNamespace, id, info, code, message,
                                    kNativeTimeoutMs, max_recv)) {
    return true;
  }
  error = "InspectNativeContainer failed: code " + std::to_string(code) + ", " + message;
  return false;
}

Call InspectNativeContainer(const NodeTargets& node, std::string& error) {
  SharedClient client = UnboundClient(error);
  // One real lookup at setup connects before the first returned call and turns an unreachable
  // containerd into an empty Call with `error` set.
  if (!client || !LookUp(*client, node.containerd_socket, kMaxRecvBytes, error)) return nullptr;
  // Copied because the Call may outlive `node`.
  const std::string socket = node.containerd_socket;
  return [client, socket](std::string& error) {
    return LookUp(*client, socket, kMaxRecvBytes, error);
  };
}

}  // namespace

const std::vector<Operation>& Operations() {
  // Allocated once and never deleted, so no destructor runs for it at exit. The initializers fill
  // SideCalls by position and must follow its field order; the last two are factories that take a
  // size or case.
  static const std::vector<Operation>* all = new std::vector<Operation>(
      OperationTable({OnBoundClient(InspectContainer), OnBoundClient(InspectSandbox),
                      OnBoundClient(InspectPodStatus), OnBoundClient(InspectLable),
                      InspectNativeContainer, GetPodMap, InspectPodImage}));
  return *all;
}

// Every call asks for another receive limit than the one before, so the
// module builds a new channel (and connection) each time.
Call NewChannelLookup(const std::string& socket_path, std::string& error) {
  SharedClient client = UnboundClient(error);
  if (!client) return nullptr;
  // Starting at kMaxRecvBytes makes the first call use kMaxRecvBytes - 1, the second
  // kMaxRecvBytes, and so on in turn. No lookup is made at setup, so a dead socket shows only on
  // the first call.
  auto max_recv = std::make_shared<std::atomic<unsigned>>(kMaxRecvBytes);
  return [client, socket_path, max_recv](std::string& error) {
    const unsigned limit = max_recv->load() == kMaxRecvBytes ? kMaxRecvBytes - 1 : kMaxRecvBytes;
    max_recv->store(limit);
    return LookUp(*client, socket_path, limit, error);
  };
}

}  // namespace cri_support::bench
