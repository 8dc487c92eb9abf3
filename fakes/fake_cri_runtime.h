// A fake container runtime serving the CRI over one or both API versions.
#ifndef CRI_FAKES_FAKE_CRI_RUNTIME_H_
#define CRI_FAKES_FAKE_CRI_RUNTIME_H_

#include <string>
#include <vector>

#include "fakes/fake_grpc_server.h"

namespace cri_support::fakes {

enum class CriApi { kV1, kV1Alpha2 };

// "runtime.v1" or "runtime.v1alpha2".
const char* PackageOf(CriApi api);

// Full method path: MethodPath(kV1, "RuntimeService/Version") is
// "/runtime.v1.RuntimeService/Version".
std::string MethodPath(CriApi api, const std::string& method);

// Full message type name: TypeName(kV1Alpha2, "Container") is
// "runtime.v1alpha2.Container".
std::string TypeName(CriApi api, const std::string& message);

// The response message of a CRI method ("RuntimeService/ListPodSandbox" ->
// "ListPodSandboxResponse") and its request message.
std::string ResponseOf(const std::string& method);
std::string RequestOf(const std::string& method);

// The seven methods of each API version, in schema order of runtime.v1.
const std::vector<std::string>& CriMethods();

class FakeCriRuntime : public FakeGrpcServer {
 public:
  // Serves the given API versions: their methods answer an empty OK reply
  // until scripted. Paths of the other version answer UNIMPLEMENTED, as a real
  // runtime does for a package it does not serve. `socket_path` as for
  // FakeGrpcServer (empty: a fresh temporary directory).
  explicit FakeCriRuntime(std::vector<CriApi> served = {CriApi::kV1, CriApi::kV1Alpha2},
                          std::string socket_path = {});
  // Stops serving before the members go: a call still in flight reads them.
  ~FakeCriRuntime() override { Stop(); }

  const std::vector<CriApi>& served() const { return served_; }

  // Answers `method` ("RuntimeService/ContainerStatus") in every served
  // version with its response message written in text format, the same text
  // for both versions.
  void Answer(const std::string& method, const std::string& response_text);
  // Answers `method` in every served version with `reply`.
  void Answer(const std::string& method, const Reply& reply);

  // The requests received for `method` in `api`, decoded to text format.
  std::vector<std::string> Requests(CriApi api, const std::string& method) const;

 private:
  std::vector<CriApi> served_;
};

}  // namespace cri_support::fakes

#endif  // CRI_FAKES_FAKE_CRI_RUNTIME_H_
