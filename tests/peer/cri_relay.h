// A relay in front of a real CRI runtime that makes it look like one that only
// serves runtime.v1alpha2: every runtime.v1 path (and any other non-v1alpha2
// path) is answered with UNIMPLEMENTED, runtime.v1alpha2 calls are passed to
// the runtime as raw bytes and its reply, status code and message come back
// unchanged.
#ifndef CRI_TESTS_PEER_CRI_RELAY_H_
#define CRI_TESTS_PEER_CRI_RELAY_H_

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "fakes/fake_grpc_server.h"

namespace cri_support::peer {

class CriRelay {
 public:
  // Relays to `runtime_target` (a gRPC target such as "unix:///run/x.sock").
  explicit CriRelay(const std::string& runtime_target);

  std::string target() const { return server_.target(); }
  // The server the module talks to; it records the calls with their raw bodies.
  fakes::FakeGrpcServer& server() { return server_; }

  // The message of the UNIMPLEMENTED status for a path that is not relayed.
  static std::string UnimplementedMessage(const std::string& method);

 private:
  fakes::Reply Forward(const fakes::ReceivedCall& call);

  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  fakes::FakeGrpcServer server_;  // declared last: stops before the stub goes
};

}  // namespace cri_support::peer

#endif  // CRI_TESTS_PEER_CRI_RELAY_H_
