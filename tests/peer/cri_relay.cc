#include "tests/peer/cri_relay.h"

#include <chrono>
#include <vector>

namespace cri_support::peer {
namespace {

constexpr char kRelayedPrefix[] = "/runtime.v1alpha2.";
// The caller's own deadline is not visible to the handler; this one only keeps
// a stuck runtime from holding the relay forever.
constexpr std::chrono::seconds kForwardDeadline{30};

bool IsRelayed(const std::string& method) { return method.rfind(kRelayedPrefix, 0) == 0; }

}  // namespace

CriRelay::CriRelay(const std::string& runtime_target)
    : channel_(grpc::CreateChannel(runtime_target, grpc::InsecureChannelCredentials())),
      stub_(channel_) {
  server_.SetDefaultHandler([this](const fakes::ReceivedCall& call) {
    if (!IsRelayed(call.method)) {
      return fakes::Reply::Error(grpc::StatusCode::UNIMPLEMENTED,
                                 UnimplementedMessage(call.method));
    }
    return Forward(call);
  });
}

std::string CriRelay::UnimplementedMessage(const std::string& method) {
  // What a gRPC server says for a service it does not have:
  // "/runtime.v1.RuntimeService/Version" -> "unknown service runtime.v1.RuntimeService".
  const size_t end = method.rfind('/');
  return "unknown service " + method.substr(1, end == std::string::npos ? end : end - 1);
}

fakes::Reply CriRelay::Forward(const fakes::ReceivedCall& call) {
  grpc::CompletionQueue cq;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kForwardDeadline);
  grpc::Slice slice(call.body);
  const grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  grpc::Status status;
  {
    auto rpc = stub_.PrepareUnaryCall(&context, call.method, request, &cq);
    rpc->StartCall();
    rpc->Finish(&response, &status, &response);
    void* tag = nullptr;
    bool ok = false;
    if (!cq.Next(&tag, &ok) || tag != &response || !ok) {
      status = grpc::Status(grpc::StatusCode::INTERNAL, "relay: forwarding failed");
    }
  }
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq.Next(&tag, &ok)) {
  }
  if (!status.ok()) return fakes::Reply::Error(status.error_code(), status.error_message());
  return fakes::Reply::Ok(fakes::ToBytes(response));
}

}  // namespace cri_support::peer
