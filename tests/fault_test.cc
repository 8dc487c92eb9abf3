// The runtime's transport failing under the module, driven through the host
// path: the connection cut mid-call, a reply stalled past the deadline, a
// restart between calls and a reply above the receive limit. Each call ends
// with gRPC's code and message; a restarted runtime is used again without a
// new SetEndPoint.
#include <gmock/gmock.h>
#include <grpc/grpc.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes/fake_containerd.h"
#include "fakes/schema_codec.h"
#include "tests/host_operations.h"
#include "tests/native_host.h"

namespace cri_support::test {

namespace {

using fakes::Reply;
using std::chrono::milliseconds;
using ::testing::AllOf;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// The shortest CRI deadline there is (whole seconds), and a stall well past it.
constexpr unsigned int kShortTimeout = 1;
constexpr milliseconds kStall{3000};
// gRPC's default receive limit, which the CRI channels keep.
constexpr size_t kCriReceiveLimit = 4 * 1024 * 1024;

// gRPC shuts its library down when its last user goes, and after a large
// message that shutdown can wait about 10 s for an executor thread to wake up.
// Whichever of fake and client ends last would pay it in every test; one
// reference held for the whole run keeps the suite quick.
const bool kGrpcHeld = (grpc_init(), true);

const Matcher<std::string> kDeadlineMessage = Eq("Deadline Exceeded");
const Matcher<std::string> kOversizeMessage = StartsWith("Received message larger than max");
// gRPC's own words for a lost connection ("Socket closed", "Broken pipe", ...);
// had the fake's status arrived instead, the connection would still be up.
const Matcher<std::string> kTransportMessage =
    AllOf(Not(Eq("")), Not(Eq("fake: connection dropped")));

// A reply of exactly `size` bytes that every message type reads as empty: one
// length-delimited field (number 1000) that no schema has. Sizes from 2 MiB to
// 256 MiB keep the header at six bytes.
std::string BodyOfSize(size_t size) {
  const size_t payload = size - 6;
  std::string body = "\xc2\x3e";  // field 1000, wire type 2
  for (int i = 0; i < 4; ++i) {
    const char low = static_cast<char>((payload >> (7 * i)) & 0x7f);
    body.push_back(i < 3 ? static_cast<char>(low | 0x80) : low);
  }
  body.append(payload, 'x');
  return body;
}

TEST(FaultHelpers, BodyOfSizeIsExactAndParsesAsEmpty) {
  const std::string body = BodyOfSize(kCriReceiveLimit + 1);
  EXPECT_EQ(body.size(), kCriReceiveLimit + 1);
  EXPECT_TRUE(fakes::Parses("runtime.v1.ContainerStatusResponse", body));
}

// Cuts every connection of `server` from another thread as soon as `method`
// has reached it, while the reply is still held back.
class CutWhenCalled {
 public:
  CutWhenCalled(fakes::FakeGrpcServer& server, const std::string& method)
      : thread_([&server, method] {
          for (int i = 0; i < 500 && server.calls(method).empty(); ++i) {
            std::this_thread::sleep_for(milliseconds(10));
          }
          server.DropConnections();
        }) {}
  ~CutWhenCalled() { thread_.join(); }

 private:
  std::thread thread_;
};

// ---- CRI ----------------------------------------------------------------------

// The outcome of `operation` failing with `code`: its error entries besides the
// host's own, and every other argument as the host passed it.
void ExpectFailed(const Outcome& outcome, const Operation& operation, const std::string& code,
                  const Matcher<std::string>& message) {
  EXPECT_FALSE(outcome.result);
  StringMap errors = outcome.errors;
  EXPECT_EQ(errors["error_code"], code);
  EXPECT_THAT(errors["error_message"], message);
  errors.erase("error_code");
  errors.erase("error_message");
  EXPECT_EQ(errors, operation.empties_error_map ? StringMap() : HostEntries());
  EXPECT_EQ(outcome.rest, std::vector<StringMap>(outcome.rest.size(), HostEntries()));
  EXPECT_EQ(outcome.images, HostImages());
}

// One operation against a fake runtime serving the given API versions, with a
// client of its own: a connection cut in one case must not be what fails the
// next one.
class CriFault : public ::testing::TestWithParam<std::tuple<ServedApis, Operation>> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BindClient(*client_, fake_.target(), BoundApi(served())));
  }

  const ServedApis& served() const { return std::get<0>(GetParam()); }
  const Operation& operation() const { return std::get<1>(GetParam()); }

  // Runs the operation on `reply` and expects it to fail with `code` and
  // `message` after the call reached the runtime once.
  void ExpectFailure(const Reply& reply, unsigned int timeout, const std::string& code,
                     const Matcher<std::string>& message) {
    const std::string path = fakes::MethodPath(BoundApi(served()), operation().method);
    fake_.Answer(operation().method, reply);
    std::unique_ptr<CutWhenCalled> cut;
    if (cut_while_held_) cut = std::make_unique<CutWhenCalled>(fake_, path);
    ExpectFailed(operation().run(*client_, timeout), operation(), code, message);
    EXPECT_EQ(fake_.calls(path).size(), 1u);
  }

  bool cut_while_held_ = false;
  fakes::FakeCriRuntime fake_{served().apis};
  ClientPtr client_ = NewClient();  // declared last: ends before the fake stops
};

TEST_P(CriFault, ConnectionCutMidCallGivesUnavailable) {
  ExpectFailure(Reply::DropConnections(), kTimeout, "14", kTransportMessage);
}

TEST_P(CriFault, ConnectionCutWhileTheReplyIsHeldBackGivesUnavailable) {
  cut_while_held_ = true;
  ExpectFailure(Reply::Ok().After(kStall), kTimeout, "14", kTransportMessage);
}

TEST_P(CriFault, StalledReplyEndsAtTheDeadline) {
  ExpectFailure(Reply::Ok().After(kStall), kShortTimeout, "4", kDeadlineMessage);
}

TEST_P(CriFault, ReplyAboveTheReceiveLimitIsRefused) {
  ExpectFailure(Reply::Ok(BodyOfSize(kCriReceiveLimit + 1)), kTimeout, "8", kOversizeMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Apis, CriFault,
    ::testing::Combine(::testing::ValuesIn(AllServedApis()), ::testing::ValuesIn(Operations())),
    [](const ::testing::TestParamInfo<std::tuple<ServedApis, Operation>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

using CriRecovery = BoundClientTest;

TEST_P(CriRecovery, ReplyOfExactlyTheReceiveLimitIsRead) {
  fake_.Answer("RuntimeService/ContainerStatus", Reply::Ok(BodyOfSize(kCriReceiveLimit)));
  StringMap result = HostEntries();
  EXPECT_TRUE(client_->InspectContainer("c1", result, kTimeout));
  EXPECT_EQ(result, HostEntries());  // no status in the reply: nothing to add
}

// A restart drops the client's connections. The module makes each call once and
// without waiting for the channel to be ready, so while gRPC reconnects (after
// a failed attempt it backs off for about a second) a call fails at once with
// UNAVAILABLE; the host simply calls again. What must hold is that the same
// client recovers by itself: no new SetEndPoint, no new stubs.
TEST_P(CriRecovery, RestartedRuntimeIsUsedAgainWithoutANewSetEndPoint) {
  // One container with a tagged image: InspectPodImage uses both of the
  // client's channels, the runtime service's and the image service's.
  fake_.Answer("RuntimeService/ListContainers", R"pb(containers {
                                                       id: "c1"
                                                       image { image: "app:1" }
                                                     })pb");
  fake_.Answer("ImageService/ImageStatus",
               R"pb(image { id: "sha256:1" repo_tags: "registry.local/team/app:1" })pb");
  auto inspect = [this](StringMap& errors) {
    StringSet images;
    const bool ok = client_->InspectPodImage("s1", images, errors, kTimeout);
    return ok && images == StringSet{"app:1"} && errors.empty();
  };
  StringMap errors;
  ASSERT_TRUE(inspect(errors)) << ::testing::PrintToString(errors);
  const int connections_before = fake_.connections();

  fake_.Stop();
  errors.clear();
  EXPECT_FALSE(inspect(errors));
  EXPECT_EQ(errors["error_code"], "14");  // nobody listens
  fake_.Start();

  bool recovered = false;
  for (int attempt = 0; attempt < 100 && !recovered; ++attempt) {
    errors.clear();
    recovered = inspect(errors);
    if (!recovered) {
      EXPECT_EQ(errors["error_code"], "14") << "attempt " << attempt;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  EXPECT_TRUE(recovered) << "no answer within 10 s of the restart";
  EXPECT_GT(fake_.connections(), connections_before);
  EXPECT_TRUE(fake_.calls(fakes::MethodPath(api(), "RuntimeService/Version")).empty());
  EXPECT_EQ(client_->GetCriVersion(), CriVersionOf(api()));
}

CRI_INSTANTIATE_FOR_ALL_APIS(CriRecovery);

// ---- containerd ---------------------------------------------------------------

class NativeFault : public ::testing::Test {
 protected:
  NativeFault() { fake_.AddContainer("k8s.io", R"pb(id: "c1" image: "app:1")pb"); }

  NativeCall Call() const {
    NativeCall call;
    call.socket_path = fake_.socket_path();
    return call;
  }

  // Expects the lookup to fail with `code` and `message` and the record, which
  // held an earlier answer, to be back at its defaults.
  void ExpectFailed(const NativeCall& call, unsigned int code,
                    const Matcher<std::string>& message) {
    ContainerdNativeInfo info;
    info.id = "earlier";
    const NativeResult result = InspectNative(*client_, call, info);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, code);
    EXPECT_THAT(result.message, message);
    EXPECT_EQ(info.id, "");
  }

  // Expects the lookup to fail as above after its call reached containerd.
  void ExpectFailedAtContainerd(const NativeCall& call, unsigned int code,
                                const Matcher<std::string>& message) {
    fake_.ClearCalls();
    ExpectFailed(call, code, message);
    EXPECT_EQ(fake_.Requests().size(), 1u);
  }

  fakes::FakeContainerd fake_;
  ClientPtr client_ = NewClient();  // declared last: ends before the fake stops
};

TEST_F(NativeFault, ConnectionCutMidCallGivesUnavailable) {
  fake_.Answer(Reply::DropConnections());
  ExpectFailedAtContainerd(Call(), 14, kTransportMessage);
}

TEST_F(NativeFault, ConnectionCutWhileTheReplyIsHeldBackGivesUnavailable) {
  fake_.Answer(Reply::Ok().After(kStall));
  CutWhenCalled cut(fake_, fakes::kContainersGet);
  ExpectFailedAtContainerd(Call(), 14, kTransportMessage);
}

TEST_F(NativeFault, StalledReplyEndsAtTheDeadline) {
  fake_.Answer(Reply::Ok().After(kStall));
  NativeCall call = Call();
  call.timeout_ms = 200;
  ExpectFailedAtContainerd(call, 4, kDeadlineMessage);
}

// The record carries a 2 KiB label: above a 1 KiB limit, within a 4 KiB one.
TEST_F(NativeFault, ReplyAboveTheReceiveLimitIsRefused) {
  fake_.AddContainer("k8s.io", R"pb(id: "big"
                                    labels { key: "note" value: ")pb" +
                                   std::string(2048, 'n') + R"pb(" })pb");
  NativeCall call = Call();
  call.container_id = "big";
  call.max_recv_bytes = 1024;
  ExpectFailedAtContainerd(call, 8, kOversizeMessage);

  call.max_recv_bytes = 4096;
  ContainerdNativeInfo info;
  const NativeResult result = InspectNative(*client_, call, info);
  EXPECT_TRUE(result.ok) << result.code << ": " << result.message;
  EXPECT_EQ(info.labels["note"].size(), 2048u);
}

// As for the CRI channels: the cached channel reconnects by itself.
TEST_F(NativeFault, RestartedContainerdIsUsedAgainOnTheCachedChannel) {
  ASSERT_TRUE(InspectNative(*client_, Call()).ok);
  const int connections_before = fake_.connections();
  fake_.Stop();
  ExpectFailed(Call(), 14, kTransportMessage);
  fake_.Start();

  NativeResult result;
  for (int attempt = 0; attempt < 100 && !result.ok; ++attempt) {
    ContainerdNativeInfo info;
    result = InspectNative(*client_, Call(), info);
    if (result.ok) {
      EXPECT_EQ(info.image, "app:1");
    } else {
      EXPECT_EQ(result.code, 14u) << "attempt " << attempt << ": " << result.message;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  EXPECT_TRUE(result.ok) << "no answer within 10 s of the restart";
  EXPECT_GT(fake_.connections(), connections_before);
}

}  // namespace
}  // namespace cri_support::test
