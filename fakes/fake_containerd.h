// A fake containerd serving Containers.Get from records kept per namespace.
#ifndef CRI_FAKES_FAKE_CONTAINERD_H_
#define CRI_FAKES_FAKE_CONTAINERD_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_grpc_server.h"

namespace cri_support::fakes {

inline constexpr const char kContainersGet[] = "/containerd.services.containers.v1.Containers/Get";

class FakeContainerd : public FakeGrpcServer {
 public:
  // Get answers from the records: the record of the requested id in the
  // namespace named by "containerd-namespace"; NOT_FOUND for an unknown id;
  // FAILED_PRECONDITION without a namespace (as containerd does). `socket_path`
  // as for FakeGrpcServer (empty: a fresh temporary directory).
  explicit FakeContainerd(std::string socket_path = {});
  // Stops serving before the records go: a call still in flight reads them.
  ~FakeContainerd() override { Stop(); }

  // Adds a record: `container_text` is a containerd.services.containers.v1.Container
  // in text format, whose `id` is the key.
  void AddContainer(const std::string& container_namespace, const std::string& container_text);

  // Answers every Get with `reply` instead of the records.
  void Answer(const Reply& reply);

  // The namespaces and ids of the Get calls received, in order.
  std::vector<std::pair<std::string, std::string>> Requests() const;

 private:
  Reply Get(const ReceivedCall& call);

  mutable std::mutex records_mu_;
  std::map<std::pair<std::string, std::string>, std::string> records_;  // (ns, id) -> bytes
};

}  // namespace cri_support::fakes

#endif  // CRI_FAKES_FAKE_CONTAINERD_H_
