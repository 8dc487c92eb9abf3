// Blocking calls of every generated stub method against the fake servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api-lite.grpc.pb.h"
#include "api-v1-lite.grpc.pb.h"
#include "containerd-containers-lite.grpc.pb.h"
#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"
#include "tests/cri_test_types.h"
#include "tests/hex_bytes.h"

namespace {

using cri_support::fakes::CriApi;

TEST(GeneratedStub, V1VersionReachesFake) {
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1});
  fake.Answer("RuntimeService/Version", "version: \"0.1.0\" runtime_name: \"fake\"");
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  runtime::v1::VersionRequest req;
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, req, &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(resp.runtime_name(), "fake");
  // The fake records the full path with the package, although Answer was given only the service
  // and method.
  EXPECT_EQ(fake.methods(), std::vector<std::string>{"/runtime.v1.RuntimeService/Version"});
  EXPECT_EQ(fake.connections(), 1);
}

TEST(GeneratedStub, UnservedVersionIsUnimplemented) {
  // The server is up and reachable but serves only the other API version, so the failure is a
  // status and not a lost connection.
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1Alpha2});
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, runtime::v1::VersionRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST(GeneratedStub, InvalidUtf8ReplyIsCode12) {
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1});
  fake.Answer("RuntimeService/Version",
              cri_support::fakes::Reply::Ok(std::string("\x12\x01\xff", 3)));
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, runtime::v1::VersionRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The code is the same one an unserved method gives, so the message is what tells the two cases
  // apart.
  EXPECT_EQ(s.error_message(), "No message returned for unary request");
}

TEST(GeneratedStub, ContainerdGetCarriesNamespace) {
  cri_support::fakes::FakeContainerd fake;
  fake.AddContainer("k8s.io", "id: \"abc\" image: \"busybox\"");
  auto stub = containerd::services::containers::v1::Containers::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  // The container was added under this namespace, and the request message has no field for it: it
  // travels as call metadata, which must be set before the call starts.
  ctx.AddMetadata("containerd-namespace", "k8s.io");
  containerd::services::containers::v1::GetContainerRequest req;
  req.set_id("abc");
  containerd::services::containers::v1::GetContainerResponse resp;
  grpc::Status s = stub->Get(&ctx, req, &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(resp.container().image(), "busybox");
  ASSERT_EQ(fake.Requests().size(), 1u);
  EXPECT_EQ(fake.Requests()[0].first, "k8s.io");
}

TEST(GeneratedStub, DelayedReplyPassesDeadline) {
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1});
  fake.Answer("RuntimeService/Version",
              cri_support::fakes::Reply::Ok().After(std::chrono::milliseconds(300)));
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  // The reply is held for 300 ms, so a 50 ms deadline runs out well before it.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(50));
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, runtime::v1::VersionRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

// ---- every method of both CRI versions and containerd Get -----------------

namespace cd = containerd::services::containers::v1;
using cri_support::test::FromHex;
using cri_support::test::ToHex;
using ::testing::Contains;
using ::testing::Pair;

// Selects the fake that StartPeer creates and whether Invoke sends the containerd namespace.
enum class Peer { kCriRuntime, kContainerd };

// Holding the response as bytes lets calls with different response types share one result type.
struct CallResult {
  grpc::Status status;
  std::string response;  // the parsed response serialized again; empty on failure
};

// One blocking call through a generated stub: the path it must reach, the
// request bytes it must send, and a reply to parse.
struct StubCall {
  // Serves as the test name suffix, the x-call metadata value and the key for CallNamed, so it
  // must be unique and made of letters, digits and underscores.
  std::string name;
  std::string path;
  // Compared as text with the output of ToHex, so spacing and letter case have to match it.
  std::string request_hex;
  std::string reply_hex;
  Peer peer;
  // Hides the service, request and response types, so that calls of different methods fit in one
  // vector.
  std::function<CallResult(const std::shared_ptr<grpc::Channel>&, grpc::ClientContext*)> invoke;
};

// GoogleTest finds this by argument type and prints the name in place of a dump of the object's
// bytes.
void PrintTo(const StubCall& call, std::ostream* os) { *os << call.name; }

// Service cannot be deduced from a pointer to a member of its nested Stub, so callers name it.
// Request and Response follow from the method pointer, which makes a request of the wrong type a
// compile error.
template <typename Service, typename Request, typename Response>
StubCall MakeCall(std::string name, std::string path,
                  grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&,
                                                        Response*),
                  Request request, const char* request_hex, const char* reply_hex,
                  Peer peer = Peer::kCriRuntime) {
  // Captures by value, because the closure outlives the arguments of MakeCall and is copied along
  // with the StubCall.
  auto invoke = [method, request](const std::shared_ptr<grpc::Channel>& channel,
                                  grpc::ClientContext* context) {
    std::unique_ptr<typename Service::Stub> stub = Service::NewStub(channel);
    Response response;
    grpc::Status status = ((*stub).*method)(context, request, &response);
    // After a failed call the response holds whatever was parsed; leave it.
    return CallResult{status, status.ok() ? response.SerializeAsString() : std::string()};
  };
  return StubCall{std::move(name), std::move(path), request_hex, reply_hex, peer, invoke};
}

// T supplies the message types, package and name of one CRI version. The same seven calls are
// built for each version, with the same expected bytes, so a difference between the two schemas in
// a field used here shows up as a failure.
template <typename T>
std::vector<StubCall> CriCalls() {
  using Runtime = typename T::RuntimeService;
  using Images = typename T::ImageService;
  const std::string name = T::kName;
  // For V1 this gives "/runtime.v1.RuntimeService/", to which the method name is added below.
  const std::string runtime = std::string("/") + T::kPackage + ".RuntimeService/";
  const std::string images = std::string("/") + T::kPackage + ".ImageService/";

  typename T::PodSandboxStatusRequest sandbox_status;
  sandbox_status.set_pod_sandbox_id("p1");
  // Proto3 leaves a false bool off the wire, so true is needed to see the field sent. The expected
  // request is "0a 02 70 31 10 01": 70 31 is "p1" and the closing 10 01 is verbose.
  sandbox_status.set_verbose(true);
  typename T::ListPodSandboxRequest pod_map;
  // The ready state has the value 0, which is not written out, but the message around it was set
  // and is sent empty. That is why the expected request ends in "12 00" and is not empty
  // altogether.
  pod_map.mutable_filter()->mutable_state()->set_state(T::kSandboxReady);
  typename T::ListContainersRequest pod_images;
  pod_images.mutable_filter()->set_pod_sandbox_id("p1");
  typename T::ContainerStatusRequest container_status;
  container_status.set_container_id("c1");
  container_status.set_verbose(true);
  typename T::ListImagesRequest list_images;
  // The name sits in an image spec inside a filter inside the request, hence three nested lengths
  // in the expected bytes, 06, 04 and 02, around the two characters "i1". ImageStatus has no
  // filter and so one level less.
  list_images.mutable_filter()->mutable_image()->set_image("i1");
  typename T::ImageStatusRequest image_status;
  image_status.mutable_image()->set_image("i1");

  // The two hex strings of each entry are the expected request and then the reply to serve. The
  // Version request has no field set and serializes to nothing, so its string is empty.
  return {
      MakeCall<Runtime>(name + "_Version", runtime + "Version", &Runtime::Stub::Version,
                        typename T::VersionRequest(), "", "12 04 66 61 6b 65"),
      MakeCall<Runtime>(name + "_PodSandboxStatus", runtime + "PodSandboxStatus",
                        &Runtime::Stub::PodSandboxStatus, sandbox_status, "0a 02 70 31 10 01",
                        "0a 04 0a 02 70 31"),
      MakeCall<Runtime>(name + "_ListPodSandbox", runtime + "ListPodSandbox",
                        &Runtime::Stub::ListPodSandbox, pod_map, "0a 02 12 00",
                        "0a 04 0a 02 70 31"),
      MakeCall<Runtime>(name + "_ListContainers", runtime + "ListContainers",
                        &Runtime::Stub::ListContainers, pod_images, "0a 04 1a 02 70 31",
                        "0a 04 0a 02 63 31"),
      MakeCall<Runtime>(name + "_ContainerStatus", runtime + "ContainerStatus",
                        &Runtime::Stub::ContainerStatus, container_status, "0a 02 63 31 10 01",
                        "0a 04 0a 02 63 31"),
      MakeCall<Images>(name + "_ListImages", images + "ListImages", &Images::Stub::ListImages,
                       list_images, "0a 06 0a 04 0a 02 69 31", "0a 04 0a 02 69 31"),
      MakeCall<Images>(name + "_ImageStatus", images + "ImageStatus", &Images::Stub::ImageStatus,
                       image_status, "0a 04 0a 02 69 31", "0a 04 0a 02 69 31"),
  };
}

// The one call aimed at containerd: Peer::kContainerd makes Invoke add the namespace and StartPeer
// choose the matching fake.
StubCall ContainerdGet() {
  cd::GetContainerRequest request;
  request.set_id("c1");
  return MakeCall<cd::Containers>("Containerd_Get", cri_support::fakes::kContainersGet,
                                  &cd::Containers::Stub::Get, request, "0a 02 63 31",
                                  "0a 04 0a 02 63 31", Peer::kContainerd);
}

// Builds a new list on each use: seven calls for V1, seven for V1Alpha2 and one for containerd, 15
// in all.
std::vector<StubCall> AllCalls() {
  std::vector<StubCall> calls = CriCalls<cri_support::test::V1>();
  // The returned vector lives until the loop ends and nobody else refers to it, so its elements
  // can be moved out.
  for (StubCall& call : CriCalls<cri_support::test::V1Alpha2>()) calls.push_back(std::move(call));
  calls.push_back(ContainerdGet());
  return calls;
}

// Returns a copy, since the list it searches is gone on return. An unknown name throws, so a
// misspelt entry in kBadReplies fails its test instead of being skipped.
StubCall CallNamed(const std::string& name) {
  for (StubCall& call : AllCalls()) {
    if (call.name == name) return call;
  }
  throw std::invalid_argument("no stub call " + name);
}

// The runtime is created with its default API versions, and these have to include both, because V1
// and V1Alpha2 cases alike are sent to it.
std::unique_ptr<cri_support::fakes::FakeGrpcServer> StartPeer(Peer peer) {
  if (peer == Peer::kContainerd) return std::make_unique<cri_support::fakes::FakeContainerd>();
  return std::make_unique<cri_support::fakes::FakeCriRuntime>();
}

// Makes the call with a deadline and two metadata entries: one naming the
// case, and the namespace that containerd needs.
CallResult Invoke(const StubCall& call, const std::string& target) {
  // gRPC allows a ClientContext to be used for one call only, so each Invoke makes its own.
  grpc::ClientContext context;
  // Turns a call that would hang into a failed test.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  context.AddMetadata("x-call", call.name);
  if (call.peer == Peer::kContainerd) context.AddMetadata("containerd-namespace", "k8s.io");
  // The call blocks until it is finished, so the temporary channel and the local context both
  // outlive it.
  return call.invoke(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()), &context);
}

std::string NameOf(const ::testing::TestParamInfo<StubCall>& info) { return info.param.name; }

class EveryStubMethod : public ::testing::TestWithParam<StubCall> {};

TEST_P(EveryStubMethod, SendsItsRequestToItsPathAndParsesTheReply) {
  const StubCall& call = GetParam();
  std::unique_ptr<cri_support::fakes::FakeGrpcServer> fake = StartPeer(call.peer);
  // The reply is given as raw bytes, so what the stub parses does not depend on the fake encoding
  // a message.
  fake->SetReply(call.path, cri_support::fakes::Reply::Ok(FromHex(call.reply_hex)));

  CallResult result = Invoke(call, fake->target());
  ASSERT_TRUE(result.status.ok()) << result.status.error_code() << " "
                                  << result.status.error_message();
  // Serializing again gives the same text only because the reply bytes are written as protobuf
  // itself writes them, with fields in number order and the shortest lengths. A new reply has to
  // keep to that form.
  EXPECT_EQ(ToHex(result.response), call.reply_hex);
  const std::vector<cri_support::fakes::ReceivedCall> received = fake->calls();
  // Stops the test here when the count is wrong, as the lines below index the first element.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, call.path);
  EXPECT_EQ(ToHex(received[0].body), call.request_hex);
  EXPECT_THAT(received[0].metadata, Contains(Pair("x-call", call.name)));
  if (call.peer == Peer::kContainerd) {
    EXPECT_THAT(received[0].metadata, Contains(Pair("containerd-namespace", "k8s.io")));
  }
}

INSTANTIATE_TEST_SUITE_P(BothCriVersionsAndContainerd, EveryStubMethod,
                         ::testing::ValuesIn(AllCalls()), NameOf);

// A runtime answers the paths of an API version it does not serve with
// UNIMPLEMENTED, which the stub hands back unchanged.
class UnservedCriVersion : public ::testing::TestWithParam<StubCall> {};

TEST_P(UnservedCriVersion, AnswersEveryMethodWithUnimplemented) {
  const StubCall& call = GetParam();
  // rfind from position 0 is a prefix test. The dot after v1 matters: without it
  // "/runtime.v1alpha2.RuntimeService/Version" would match too, and the fake would be set up to
  // serve the very version being called.
  const bool is_v1 = call.path.rfind("/runtime.v1.", 0) == 0;
  cri_support::fakes::FakeCriRuntime fake({is_v1 ? CriApi::kV1Alpha2 : CriApi::kV1});

  CallResult result = Invoke(call, fake.target());
  EXPECT_EQ(result.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The fake records a call even when it refuses it, which shows that the status came from the
  // server and the path was sent as built.
  EXPECT_EQ(fake.methods(), std::vector<std::string>{call.path});
}

// Leaves out the containerd call, because the test picks the opposite CRI version for each entry
// and containerd has none. That gives 14 cases.
std::vector<StubCall> BothCriVersions() {
  std::vector<StubCall> calls = CriCalls<cri_support::test::V1>();
  for (StubCall& call : CriCalls<cri_support::test::V1Alpha2>()) calls.push_back(std::move(call));
  return calls;
}

INSTANTIATE_TEST_SUITE_P(OtherVersionOnly, UnservedCriVersion,
                         ::testing::ValuesIn(BothCriVersions()), NameOf);

// A reply that does not parse under an OK status reaches the caller as
// UNIMPLEMENTED with gRPC's own message.
struct BadReply {
  // Must be the name of a StubCall, as CallNamed looks it up.
  const char* call;
  // Becomes part of the test name, so it is limited to letters, digits and underscores, and must
  // be unique together with the call.
  const char* what;
  const char* body_hex;
};

void PrintTo(const BadReply& reply, std::ostream* os) { *os << reply.call << "_" << reply.what; }

class UnparsableReply : public ::testing::TestWithParam<BadReply> {};

TEST_P(UnparsableReply, ComesBackAsCode12) {
  // Only the path, request and peer of the named call are used; its own good reply is replaced by
  // the bad one.
  const StubCall call = CallNamed(GetParam().call);
  std::unique_ptr<cri_support::fakes::FakeGrpcServer> fake = StartPeer(call.peer);
  fake->SetReply(call.path, cri_support::fakes::Reply::Ok(FromHex(GetParam().body_hex)));

  CallResult result = Invoke(call, fake->target());
  // The fake sent an OK status, so this code is set on the client side, after parsing fails.
  EXPECT_EQ(result.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(result.status.error_message(), "No message returned for unary request");
  // Exactly one recorded call shows that the request arrived and that the stub did not repeat it
  // after the bad reply.
  EXPECT_EQ(fake->methods(), std::vector<std::string>{call.path});
}

// The replies break in three ways: a varint that stops early, a length that runs past the data,
// and a string that is not UTF-8. Many of the faults lie inside a nested message, a label or a map
// key, where the failure has to carry up and reject the whole reply.
constexpr BadReply kBadReplies[] = {
    {"V1_Version", "TruncatedVarint", "08 80"},
    {"V1_Version", "InvalidUtf8", "12 01 ff"},
    {"V1_ListPodSandbox", "InvalidUtf8", "0a 03 0a 01 ff"},
    {"V1_ContainerStatus", "LengthPastTheEnd", "0a 05 0a 01"},
    {"V1_ContainerStatus", "InvalidUtf8LabelValue", "0a 08 62 06 0a 01 6b 12 01 ff"},
    {"V1_ImageStatus", "InvalidUtf8RepoTag", "0a 03 12 01 ff"},
    {"V1Alpha2_Version", "TruncatedVarint", "08 80"},
    {"V1Alpha2_Version", "InvalidUtf8", "12 01 ff"},
    {"V1Alpha2_PodSandboxStatus", "InvalidUtf8", "0a 03 0a 01 ff"},
    {"V1Alpha2_ListContainers", "InvalidUtf8", "0a 03 0a 01 ff"},
    {"V1Alpha2_ContainerStatus", "InvalidUtf8InfoKey", "12 06 0a 01 ff 12 01 76"},
    {"Containerd_Get", "TruncatedVarint", "0a 02 40 80"},
    {"Containerd_Get", "InvalidUtf8Id", "0a 03 0a 01 ff"},
    {"Containerd_Get", "InvalidUtf8LabelValue", "0a 08 12 06 0a 01 6b 12 01 ff"},
};

INSTANTIATE_TEST_SUITE_P(OkStatus, UnparsableReply, ::testing::ValuesIn(kBadReplies),
                         [](const ::testing::TestParamInfo<BadReply>& info) {
                           // Joins both parts, since one call appears with several faults:
                           // "V1_Version_TruncatedVarint" and "V1_Version_InvalidUtf8" stay
                           // distinct.
                           return std::string(info.param.call) + "_" + info.param.what;
                         });

}  // namespace
