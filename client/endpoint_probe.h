// One half of the API version probe: make or keep the stub pair of an API
// version for an endpoint, then ask that version's Version.
#ifndef CRI_CLIENT_ENDPOINT_PROBE_H_
#define CRI_CLIENT_ENDPOINT_PROBE_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "client/blocking_call.h"

namespace cri::client {

// A Version call that ends OK or DEADLINE_EXCEEDED counts as an answer from a
// runtime that serves the version.
inline bool RuntimeAnswered(const grpc::Status& status) {
  return status.ok() || status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED;
}

template <typename Api>
class StubPair {
 public:
  using RuntimeStub = typename Api::RuntimeService::Stub;
  using ImageStub = typename Api::ImageService::Stub;

  StubPair(std::unique_ptr<RuntimeStub>& runtime_stub, std::unique_ptr<ImageStub>& image_stub,
           std::string& made_for)
      : runtime_stub_(runtime_stub), image_stub_(image_stub), made_for_(made_for) {}

  // Keeps the pair when it was made for `endpoint`; otherwise drops it (and
  // its channels) and makes two stubs on two new plaintext channels.
  void BindTo(const std::string& endpoint) {
    if (runtime_stub_ && image_stub_ && made_for_ == endpoint) return;
    runtime_stub_.reset();
    image_stub_.reset();
    runtime_stub_ = Api::RuntimeService::NewStub(
        grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
    image_stub_ = Api::ImageService::NewStub(
        grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
    made_for_ = endpoint;
  }

  grpc::Status Version(unsigned int timeout_seconds) {
    typename Api::VersionResponse response;
    return BlockingCall(*runtime_stub_, &RuntimeStub::Version, typename Api::VersionRequest(),
                        &response, timeout_seconds);
  }

 private:
  std::unique_ptr<RuntimeStub>& runtime_stub_;
  std::unique_ptr<ImageStub>& image_stub_;
  std::string& made_for_;
};

}  // namespace cri::client

#endif  // CRI_CLIENT_ENDPOINT_PROBE_H_
