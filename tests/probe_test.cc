// SetEndPoint's API version probe, the entry points and the unbound client,
// driven through the loaded module.
#include <algorithm>
#include <mutex>

#include "tests/host_operations.h"

namespace cri_support::test {
namespace {

using fakes::MethodPath;
using fakes::Reply;
using std::chrono::milliseconds;

// Full method paths in the form the fake records them, so they serve both to script a reply and to
// compare with fake.methods().
const std::string kV1Version = MethodPath(CriApi::kV1, "RuntimeService/Version");
const std::string kV1Alpha2Version = MethodPath(CriApi::kV1Alpha2, "RuntimeService/Version");
// This text and kHostCode are placed in the output arguments before a call. Finding them unchanged
// afterwards shows that the probe did not write to its error arguments, which a cleared or zero
// starting value could not show.
const std::string kHostText = "host's own text";
constexpr unsigned int kHostCode = 77;

// Every inspection operation is refused and leaves its arguments as passed.
void ExpectOperationsRefused(ICRIInterfaceBase& client) {
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    // run gives back both the result and the arguments as the operation left them, so one
    // comparison covers the two.
    Outcome outcome = operation.run(client, kTimeout);
    Outcome untouched;
    untouched.errors = HostEntries();
    // The number of entries in rest is taken from the actual outcome, so the same check fits
    // operations that differ in it. What is compared is that each entry still holds the host's own
    // contents.
    untouched.rest.assign(outcome.rest.size(), HostEntries());
    EXPECT_EQ(outcome, untouched);
  }
}

TEST(UnboundClient, NewClientIsUnboundAndRefusesEveryOperation) {
  ClientPtr client = NewClient();
  // GetCriVersion gives 0 while unbound, 1 when bound to v1alpha2 and 2 when bound to v1. These
  // numbers are used throughout the tests below.
  EXPECT_EQ(client->GetCriVersion(), 0);
  EXPECT_FALSE(client->IsWork());
  ExpectOperationsRefused(*client);
}

TEST(ModuleEntry, ClientsOfGetModuleBaseAreIndependent) {
  fakes::FakeCriRuntime fake;
  ClientPtr first = NewClient();
  ClientPtr second = NewClient();
  ASSERT_NE(first.get(), second.get());

  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(first->SetEndPoint(fake.target(), code, message, kTimeout));
  // Checked after the first client has bound, so a binding kept in state shared between clients
  // would show up here as a nonzero version.
  EXPECT_EQ(second->GetCriVersion(), 0);
  EXPECT_FALSE(second->IsWork());
  ExpectOperationsRefused(*second);

  // Ending the bound client leaves the other one free to bind.
  first.reset();
  EXPECT_TRUE(second->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_EQ(second->GetCriVersion(), 2);
}

TEST(ModuleEntry, RemoveModuleLeavesClientsUsable) {
  fakes::FakeCriRuntime fake;
  ClientPtr client = NewClient();
  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));

  // Called while a bound client is still alive. The checks after it cover the old binding, a fresh
  // probe on the same client, and the making of another client.
  Module::Get().RemoveModule();

  EXPECT_TRUE(client->IsWork());
  StringMap pods;
  EXPECT_TRUE(client->GetPodMap(pods, kTimeout));
  EXPECT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_TRUE(NewClient() != nullptr);
}

// One probe against a runtime serving both versions, each Version scripted.
struct ProbeCase {
  const char* name;
  Reply v1;
  Reply v1alpha2;
  // Passed to SetEndPoint as it is; 0 asks for a deadline that has already come.
  unsigned int timeout;
  bool bound;
  // Expected GetCriVersion after the probe; it is 0 in the rows where bound is false.
  int version;
  // A v1 bind leaves kHostCode here. A v1alpha2 bind gives 0, though err_msg then still carries
  // the text of the failed v1 call. A failed probe gives the gRPC status code of the last call
  // made.
  unsigned int err_code;  // as the host finds it afterwards
  std::string err_msg;
  // Calls the runtime received, in order. Left empty for a deadline of "now",
  // which may end a call before it is sent.
  std::vector<std::string> methods;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// Answer of a runtime that lacks runtime.v1. UNIMPLEMENTED is the status that sends the probe on
// to v1alpha2; the message is also what the host finds after a successful fallback.
const Reply kV1Unimplemented =
    Reply::Error(grpc::StatusCode::UNIMPLEMENTED, "unknown service runtime.v1.RuntimeService");
// runtime_name (field 2) holding a byte that is not UTF-8.
const std::string kInvalidUtf8Version("\x12\x01\xff", 3);

// The rows show three rules. OK or DEADLINE_EXCEEDED binds the version that was asked,
// UNIMPLEMENTED from v1 moves on to v1alpha2, and any other scripted status ends the probe with
// that code and text. For example, v1 UNIMPLEMENTED followed by v1alpha2 UNAVAILABLE calls both
// methods and ends unbound with code 14, while UNAVAILABLE from v1 calls only v1.
std::vector<ProbeCase> ProbeCases() {
  const std::vector<std::string> v1_only = {kV1Version};
  const std::vector<std::string> fallback = {kV1Version, kV1Alpha2Version};
  const std::string v1_message = kV1Unimplemented.message;
  // Delays are chosen to outlast the row's timeout: 50 ms against 0, and 1500 ms against 1. In the
  // unparsable row the server answers OK, but gRPC's client turns a reply it cannot parse into
  // UNIMPLEMENTED with its own message, so that row falls back like a missing service and reports
  // gRPC's text.
  return {
      {"V1AnswerBindsV1", Reply::Ok(), Reply::Ok(), kTimeout, true, 2, kHostCode, kHostText,
       v1_only},
      {"V1DeadlineBindsV1",
       Reply::Ok().After(milliseconds(50)),
       Reply::Ok(),
       0,
       true,
       2,
       kHostCode,
       kHostText,
       {}},
      {"V1DeadlineStatusBindsV1", Reply::Error(grpc::StatusCode::DEADLINE_EXCEEDED, "too slow"),
       Reply::Ok(), kTimeout, true, 2, kHostCode, kHostText, v1_only},
      {"UnimplementedFallsBackToV1Alpha2", kV1Unimplemented, Reply::Ok(), kTimeout, true, 1, 0,
       v1_message, fallback},
      {"V1Alpha2DeadlineStatusBindsV1Alpha2", kV1Unimplemented,
       Reply::Error(grpc::StatusCode::DEADLINE_EXCEEDED, "too slow"), kTimeout, true, 1, 0,
       v1_message, fallback},
      {"V1Alpha2DeadlineBindsV1Alpha2", kV1Unimplemented, Reply::Ok().After(milliseconds(1500)), 1,
       true, 1, 0, v1_message, fallback},
      {"UnparsableV1ReplyFallsBack", Reply::Ok(kInvalidUtf8Version), Reply::Ok(), kTimeout, true, 1,
       0, "No message returned for unary request", fallback},
      {"FailedFallbackReportsV1Alpha2Status", kV1Unimplemented,
       Reply::Error(grpc::StatusCode::UNAVAILABLE, "v1alpha2 is down"), kTimeout, false, 0, 14,
       "v1alpha2 is down", fallback},
      {"NoVersionServedReportsV1Alpha2Status", kV1Unimplemented,
       Reply::Error(grpc::StatusCode::UNIMPLEMENTED, "unknown service v1alpha2"), kTimeout, false,
       0, 12, "unknown service v1alpha2", fallback},
      {"UnavailableDoesNotFallBack", Reply::Error(grpc::StatusCode::UNAVAILABLE, "socket closed"),
       Reply::Ok(), kTimeout, false, 0, 14, "socket closed", v1_only},
      {"PermissionDeniedDoesNotFallBack",
       Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "not for you"), Reply::Ok(), kTimeout,
       false, 0, 7, "not for you", v1_only},
      {"InternalDoesNotFallBack", Reply::Error(grpc::StatusCode::INTERNAL, "runtime panicked"),
       Reply::Ok(), kTimeout, false, 0, 13, "runtime panicked", v1_only},
  };
}

class ProbeOutcome : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeOutcome, BindsReportsAndCallsAsScripted) {
  const ProbeCase& c = GetParam();
  fakes::FakeCriRuntime fake;
  // Both versions are scripted even where only one should be asked, so a needless fallback would
  // succeed and show in the version and the call list.
  fake.SetReply(kV1Version, c.v1);
  fake.SetReply(kV1Alpha2Version, c.v1alpha2);
  ClientPtr client = NewClient();

  unsigned int code = kHostCode;
  std::string message = kHostText;
  EXPECT_EQ(client->SetEndPoint(fake.target(), code, message, c.timeout), c.bound);
  EXPECT_EQ(client->GetCriVersion(), c.version);
  EXPECT_EQ(client->IsWork(), c.bound);
  EXPECT_EQ(code, c.err_code);
  EXPECT_EQ(message, c.err_msg);
  // An empty list means the calls are not checked, not that none are expected.
  if (!c.methods.empty()) {
    EXPECT_EQ(fake.methods(), c.methods);
  }

  if (!c.bound) {
    // The failed probe left stubs behind, yet nothing reaches the runtime.
    ExpectOperationsRefused(*client);
    // The list must still equal the probe's own calls; an operation that got through would have
    // added its method. This works because every row with bound false lists its methods.
    EXPECT_EQ(fake.methods(), c.methods);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeOutcome, ::testing::ValuesIn(ProbeCases()),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                           // GoogleTest builds the test name from this, so each case name must be
                           // unique and made only of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Endpoints that cannot be reached end the probe with a status, never a hang.
struct BadEndpointCase {
  const char* name;
  std::string endpoint;
};

void PrintTo(const BadEndpointCase& c, std::ostream* os) { *os << c.name; }

class BadEndpoint : public ::testing::TestWithParam<BadEndpointCase> {};

TEST_P(BadEndpoint, ProbeFailsWithStatus) {
  ClientPtr client = NewClient();
  unsigned int code = 0;
  std::string message;
  // The timeout of 1 keeps the probe bounded should gRPC go on trying to connect.
  EXPECT_FALSE(client->SetEndPoint(GetParam().endpoint, code, message, 1));
  EXPECT_NE(code, 0u);
  // 4 is DEADLINE_EXCEEDED, which counts as a bind in ProbeCases. A refused endpoint therefore has
  // to end with some other status.
  EXPECT_NE(code, 4u);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(client->GetCriVersion(), 0);
  EXPECT_FALSE(client->IsWork());
  ExpectOperationsRefused(*client);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadEndpoint,
    ::testing::Values(BadEndpointCase{"Empty", ""}, BadEndpointCase{"Malformed", "no-scheme::"},
                      BadEndpointCase{"NoSuchSocket", "unix:///nonexistent-cri-dir/cri.sock"}),
    [](const ::testing::TestParamInfo<BadEndpointCase>& info) {
      return std::string(info.param.name);
    });

TEST(DownRuntime, ProbeGivesUnavailable) {
  fakes::FakeCriRuntime fake;
  // The fake is stopped before the first probe, so its target is well formed but nobody answers
  // there. gRPC reports that as UNAVAILABLE, 14.
  fake.Stop();
  ClientPtr client = NewClient();
  unsigned int code = 0;
  std::string message;
  EXPECT_FALSE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_EQ(code, 14u);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(client->GetCriVersion(), 0);
}

// gRPC would read the target only up to the NUL and reach the fake's socket.
TEST(NulEndpoint, IsRefusedBeforeAnyChannelIsMade) {
  fakes::FakeCriRuntime fake;
  // The suffixes give a target that ends in NUL, one with text after the NUL, and one with two
  // NULs. The explicit length 1 is needed because a std::string built from "\0" alone would be
  // empty.
  for (const std::string& suffix : {std::string(), std::string("x"), std::string("\0", 1)}) {
    SCOPED_TRACE(suffix);
    const std::string endpoint = fake.target() + std::string("\0", 1) + suffix;
    ClientPtr client = NewClient();
    unsigned int code = kHostCode;
    std::string message = kHostText;
    EXPECT_FALSE(client->SetEndPoint(endpoint, code, message, kTimeout));
    // 3 is INVALID_ARGUMENT. Unlike a v1 bind, this refusal overwrites both of the host's values.
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(message, "endpoint contains a NUL byte");
    EXPECT_EQ(client->GetCriVersion(), 0);
    EXPECT_FALSE(client->IsWork());
  }
  // The fake is live and its socket path is the part before the NUL, so zero connections shows
  // that the shortened target was not dialled.
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_TRUE(fake.calls().empty());
}

// Probes of a client that SetUp already bound to the fake.
using ReProbe = BoundClientTest;

TEST_P(ReProbe, SameEndpointKeepsChannelsAndAsksAgain) {
  // Taken after SetUp has bound the client. An equal count after the second probe means the
  // existing channels were used again.
  const int connections = fake_.connections();
  unsigned int code = kHostCode;
  std::string message = kHostText;
  ASSERT_TRUE(client_->SetEndPoint(fake_.target(), code, message, kTimeout));
  EXPECT_EQ(client_->GetCriVersion(), CriVersionOf(api()));
  EXPECT_EQ(fake_.connections(), connections);
  // A client bound to v1alpha2 still asks v1 first on the next probe; the earlier result is not a
  // shortcut. That is how a runtime that has since gained v1 gets noticed.
  const std::vector<std::string> expected =
      api() == CriApi::kV1 ? std::vector<std::string>{kV1Version}
                           : std::vector<std::string>{kV1Version, kV1Alpha2Version};
  EXPECT_EQ(Methods(), expected);
}

TEST_P(ReProbe, VersionReadsZeroWhileProbeRuns) {
#if defined(__SANITIZE_THREAD__)
  // The runtime reads the version between the probe's request and its reply;
  // that ordering passes through the socket, which ThreadSanitizer cannot see.
  GTEST_SKIP() << "ordering through the kernel is invisible to ThreadSanitizer";
#endif
  // Guards seen, which the handlers fill while the fake is serving calls and the test body reads
  // afterwards.
  std::mutex mu;
  std::vector<int> seen;
  for (CriApi version : {CriApi::kV1, CriApi::kV1Alpha2}) {
    const std::vector<CriApi>& apis = GetParam().apis;
    // The handlers replace the fake's own answer, so a version this runtime does not serve has to
    // be refused by hand or the fallback would not take place.
    const bool served = std::find(apis.begin(), apis.end(), version) != apis.end();
    fake_.SetHandler(MethodPath(version, "RuntimeService/Version"),
                     [&, served](const fakes::ReceivedCall&) {
                       std::lock_guard<std::mutex> lock(mu);
                       // Runs after the request has arrived and before the reply goes out, which
                       // is inside the client's probe. The client was bound before, so reading 0
                       // shows that the old version is dropped before the first call.
                       seen.push_back(client_->GetCriVersion());
                       return served ? Reply::Ok() : kV1Unimplemented;
                     });
  }
  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(client_->SetEndPoint(fake_.target(), code, message, kTimeout));
  std::lock_guard<std::mutex> lock(mu);
  // One zero for each version asked: {0} when v1 answers, {0, 0} when v1 refuses and v1alpha2
  // follows.
  EXPECT_EQ(seen, std::vector<int>(api() == CriApi::kV1 ? 1 : 2, 0));
  EXPECT_EQ(client_->GetCriVersion(), CriVersionOf(api()));
}

TEST_P(ReProbe, FailedProbeOfOtherEndpointUnbindsAndLeavesItsStubsBehind) {
  fakes::FakeCriRuntime other(GetParam().apis);
  // PERMISSION_DENIED does not lead to a fallback, so only the runtime.v1 stubs move to the other
  // endpoint and any runtime.v1alpha2 pair stays with the first.
  other.SetReply(kV1Version, Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "not for you"));
  unsigned int code = 0;
  std::string message;
  EXPECT_FALSE(client_->SetEndPoint(other.target(), code, message, kTimeout));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(message, "not for you");
  EXPECT_EQ(client_->GetCriVersion(), 0);
  EXPECT_FALSE(client_->IsWork());
  ExpectOperationsRefused(*client_);
  // Neither the failed probe nor the refused operations reached the endpoint the client was bound
  // to before.
  EXPECT_TRUE(Methods().empty());

  // The runtime.v1 pair now belongs to the other endpoint, so binding the
  // first one again must make a new pair for it and ask it, not the other.
  const int connections = fake_.connections();
  ASSERT_TRUE(client_->SetEndPoint(fake_.target(), code, message, kTimeout));
  EXPECT_EQ(client_->GetCriVersion(), CriVersionOf(api()));
  // Still only the failed probe's single call, so binding the first endpoint again did not use the
  // stubs made for the other one.
  EXPECT_EQ(other.calls().size(), 1u);
  // gRPC lets channels to one target share a connection while any of them
  // lives; after a fallback the kept runtime.v1alpha2 pair holds it open.
  if (api() == CriApi::kV1) {
    EXPECT_GT(fake_.connections(), connections);
  }
  StringMap pods;
  EXPECT_TRUE(client_->GetPodMap(pods, kTimeout));
  // The request arrived at the first fake, which shows that the operations as well as the probe
  // use the stubs of the endpoint now bound.
  EXPECT_EQ(RequestBodies("RuntimeService/ListPodSandbox").size(), 1u);
}

TEST_P(ReProbe, NulEndpointUnbindsWithoutAsking) {
  unsigned int code = 0;
  std::string message;
  // The text before the NUL is the endpoint already bound, yet the call neither keeps the old
  // binding nor asks the runtime again.
  EXPECT_FALSE(
      client_->SetEndPoint(fake_.target() + std::string("\0", 1), code, message, kTimeout));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(client_->GetCriVersion(), 0);
  ExpectOperationsRefused(*client_);
  EXPECT_TRUE(Methods().empty());
}

CRI_INSTANTIATE_FOR_ALL_APIS(ReProbe);

TEST(FallbackProbe, FailedV1ProbeKeepsV1Alpha2Stubs) {
  fakes::FakeCriRuntime fake({CriApi::kV1Alpha2});
  fake.SetReply(kV1Version, kV1Unimplemented);
  ClientPtr client = NewClient();
  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  ASSERT_EQ(client->GetCriVersion(), 1);
  // Count with the stubs of both versions in place after a fallback; the last probe below must not
  // raise it.
  const int connections = fake.connections();

  // UNAVAILABLE ends the probe at v1, so v1alpha2 is not asked and the client becomes unbound
  // although its v1alpha2 stubs still exist.
  fake.SetReply(kV1Version, Reply::Error(grpc::StatusCode::UNAVAILABLE, "runtime restarting"));
  EXPECT_FALSE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_EQ(code, 14u);
  EXPECT_EQ(message, "runtime restarting");
  EXPECT_EQ(client->GetCriVersion(), 0);

  fake.SetReply(kV1Version, kV1Unimplemented);
  // Drops the calls of the first two probes, so the list checked at the end belongs to the third
  // alone.
  fake.ClearCalls();
  EXPECT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_EQ(client->GetCriVersion(), 1);
  EXPECT_EQ(fake.connections(), connections);
  EXPECT_EQ(fake.methods(), (std::vector<std::string>{kV1Version, kV1Alpha2Version}));
}

TEST(FallbackProbe, RuntimeThatGainedV1IsBoundOverV1) {
  fakes::FakeCriRuntime fake;
  fake.SetReply(kV1Version, kV1Unimplemented);
  ClientPtr client = NewClient();
  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  ASSERT_EQ(client->GetCriVersion(), 1);

  // From here v1 answers, while the client still has v1alpha2 stubs from the first bind. The probe
  // has to prefer v1 over them.
  fake.SetReply(kV1Version, Reply::Ok());
  EXPECT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_EQ(client->GetCriVersion(), 2);
  // Cleared after the bind so that only GetPodMap's call remains. Its path shows which version's
  // stubs the operation picks.
  fake.ClearCalls();
  StringMap pods;
  EXPECT_TRUE(client->GetPodMap(pods, kTimeout));
  EXPECT_EQ(fake.methods(),
            std::vector<std::string>{MethodPath(CriApi::kV1, "RuntimeService/ListPodSandbox")});
}

TEST(FallbackProbe, EndpointPassedAsTheMessageStringStillReachesV1Alpha2) {
  fakes::FakeCriRuntime fake({CriApi::kV1Alpha2});
  fake.SetReply(kV1Version, kV1Unimplemented);
  ClientPtr client = NewClient();
  unsigned int code = kHostCode;
  std::string endpoint_and_message = fake.target();
  // One string is both the endpoint and the error output. Once the v1 failure text is written to
  // it, it no longer holds the target, so the v1alpha2 step must not depend on reading the
  // endpoint from it after that.
  EXPECT_TRUE(client->SetEndPoint(endpoint_and_message, code, endpoint_and_message, kTimeout));
  EXPECT_EQ(client->GetCriVersion(), 1);
  EXPECT_EQ(code, 0u);
  // The bind succeeded, yet the string now holds the v1 refusal, so the caller's copy of the
  // endpoint is gone.
  EXPECT_EQ(endpoint_and_message, kV1Unimplemented.message);
  EXPECT_EQ(fake.methods(), (std::vector<std::string>{kV1Version, kV1Alpha2Version}));
}

}  // namespace
}  // namespace cri_support::test
