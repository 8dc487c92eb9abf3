// The module against a real containerd (run and seeded by ctd-peer), driven
// the way a host drives it: what it reports must be what the manifest read
// back from the runtime. A relay in front of the same runtime hides
// runtime.v1, so the runtime.v1alpha2 variants meet real replies too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/native_host.h"
#include "tests/peer/cri_relay.h"
#include "tests/peer/peer_environment.h"

namespace cri_support::peer {
namespace {

using test::ClientPtr;
using test::InspectNative;
using test::kTimeout;
using test::NativeCall;
using test::NativeResult;
using test::NewClient;
using test::StringMap;
using test::StringSet;
using ::testing::Contains;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// No container, pod or record of the instance has this id.
constexpr char kUnknownId[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const ctd_peer::Manifest& Manifest() { return PeerEnvironment::manifest(); }

StringMap ToStdMap(const google::protobuf::Map<std::string, std::string>& map) {
  return StringMap(map.begin(), map.end());
}

std::string PodName(const ctd_peer::Pod& pod) { return pod.namespace_() + "/" + pod.name(); }

// Binds `client` to `endpoint` and checks the API version it settled on.
void Bind(ICRIInterfaceBase& client, const std::string& endpoint, int version) {
  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(client.SetEndPoint(endpoint, code, message, kTimeout)) << code << ": " << message;
  ASSERT_EQ(client.GetCriVersion(), version);
}

// name -> ids of the ready pods of that name, from the manifest.
std::map<std::string, std::set<std::string>> ReadyPodsByName() {
  std::map<std::string, std::set<std::string>> ready;
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    if (pod.state() == "SANDBOX_READY") ready[pod.name()].insert(pod.id());
  }
  return ready;
}

// What InspectSandbox reports for `pod`. The pods use the host network, which
// gives them no IP of their own; containerd still sends the network status.
StringMap SandboxEntries(const ctd_peer::Pod& pod) {
  return {{"ip", ""},
          {"container_id", pod.id()},
          {"podUid", pod.uid()},
          {"podName", pod.name()},
          {"podNamespace", pod.namespace_()},
          {"container_name", pod.name()}};
}

// Short name of a repo tag: its last path part ("host/team/app:1" -> "app:1").
std::string ShortTag(const std::string& tag) { return tag.substr(tag.rfind('/') + 1); }

// The short names of the images of `pod`: ImageStatus answers with every tag of
// the image, and the last one counts.
StringSet ImageShortNames(const ctd_peer::Pod& pod) {
  StringSet names;
  for (const ctd_peer::Container& container : pod.containers()) {
    for (const ctd_peer::Image& image : Manifest().images()) {
      if (image.ref() == container.image() && !image.repo_tags().empty()) {
        names.insert(ShortTag(*image.repo_tags().rbegin()));
      }
    }
  }
  return names;
}

// A gRPC code from an error entry, or -1 when it is not one.
int ErrorCode(const StringMap& errors) {
  auto it = errors.find("error_code");
  if (it == errors.end()) return -1;
  const int code = std::stoi(it->second);
  return code >= 1 && code <= 16 ? code : -1;
}

// A host client bound to the instance over runtime.v1.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { Bind(*client_, Manifest().cri_endpoint(), 2); }

  ClientPtr client_ = NewClient();
};

TEST(PeerBindingTest, SetEndPointBindsRuntimeV1AndLeavesTheErrorOutputs) {
  ClientPtr client = NewClient();
  unsigned int code = 777;
  std::string message = "untouched";
  ASSERT_TRUE(client->SetEndPoint(Manifest().cri_endpoint(), code, message, kTimeout));
  EXPECT_EQ(client->GetCriVersion(), 2);
  EXPECT_TRUE(client->IsWork());
  EXPECT_EQ(code, 777u);
  EXPECT_EQ(message, "untouched");
}

// Checks that `pod_map` holds exactly the manifest's ready pods by name. Of the
// two ready pods named web-0 the one listed first wins; containerd lists in no
// fixed order, so either id is right.
void ExpectPodMapOfReadyPods(const StringMap& pod_map) {
  const auto ready = ReadyPodsByName();
  ASSERT_EQ(ready.at("web-0").size(), 2u) << "the manifest lost its duplicate name";
  std::set<std::string> names;
  for (const auto& [name, id] : pod_map) {
    names.insert(name);
    ASSERT_TRUE(ready.count(name)) << name << " is not a ready pod";
    EXPECT_THAT(ready.at(name), Contains(id)) << name;
  }
  std::set<std::string> ready_names;
  for (const auto& entry : ready) ready_names.insert(entry.first);
  EXPECT_EQ(names, ready_names);
}

TEST_F(PeerTest, PodMapHoldsExactlyTheReadyPodsAndOneIdPerName) {
  StringMap pod_map{{"stale", "entry"}};
  ASSERT_TRUE(client_->GetPodMap(pod_map, kTimeout));
  ExpectPodMapOfReadyPods(pod_map);
}

TEST_F(PeerTest, InspectSandboxGivesTheManifestValues) {
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    SCOPED_TRACE(PodName(pod));
    StringMap result;
    EXPECT_TRUE(client_->InspectSandbox(pod.id(), result, kTimeout));
    EXPECT_EQ(result, SandboxEntries(pod));
  }
}

TEST_F(PeerTest, InspectPodStatusGivesCreationTimeLabelsAndAnnotations) {
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    SCOPED_TRACE(PodName(pod));
    StringMap result, labels, annotations;
    EXPECT_TRUE(client_->InspectPodStatus(pod.id(), result, labels, annotations, kTimeout));
    StringMap expected = SandboxEntries(pod);
    expected.emplace("created_at", std::to_string(pod.created_at()));
    EXPECT_EQ(result, expected);
    EXPECT_EQ(labels, ToStdMap(pod.labels()));
    EXPECT_EQ(annotations, ToStdMap(pod.annotations()));
  }
}

TEST_F(PeerTest, InspectLableReplacesTheLabelsWithThePodsOwn) {
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    SCOPED_TRACE(PodName(pod));
    std::string id = pod.id();
    StringMap labels{{"stale", "label"}}, errors;
    EXPECT_TRUE(client_->InspectLable(id, labels, errors, kTimeout));
    EXPECT_EQ(labels, ToStdMap(pod.labels()));
    EXPECT_THAT(errors, IsEmpty());
  }
}

TEST_F(PeerTest, InspectContainerGivesIdNameImageImageIdAndStartTime) {
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    for (const ctd_peer::Container& container : pod.containers()) {
      SCOPED_TRACE(PodName(pod) + "/" + container.name());
      StringMap result;
      EXPECT_TRUE(client_->InspectContainer(container.id(), result, kTimeout));
      EXPECT_EQ(result["container_id"], container.id());
      EXPECT_EQ(result["container_name"], container.name());
      EXPECT_EQ(result["image_name"], container.status_image());
      EXPECT_EQ(result["image_id"], container.image_ref());
      EXPECT_EQ(result["started_at"], std::to_string(container.started_at()));
      EXPECT_GT(result.size(), 5u) << "no verbose info from the runtime";
    }
  }
}

TEST_F(PeerTest, InspectPodImageGivesTheShortNamesOfThePodsImages) {
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    if (pod.containers().empty()) continue;
    SCOPED_TRACE(PodName(pod));
    StringSet images;
    StringMap errors;
    EXPECT_TRUE(client_->InspectPodImage(pod.id(), images, errors, kTimeout));
    EXPECT_EQ(images, ImageShortNames(pod));
    EXPECT_THAT(errors, IsEmpty());
  }
}

TEST_F(PeerTest, InspectPodImageOfAPodWithoutContainersReportsNone) {
  int pods_without_containers = 0;
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    if (!pod.containers().empty()) continue;
    SCOPED_TRACE(PodName(pod));
    ++pods_without_containers;
    StringSet images;
    StringMap errors;
    EXPECT_FALSE(client_->InspectPodImage(pod.id(), images, errors, kTimeout));
    EXPECT_THAT(images, IsEmpty());
    EXPECT_EQ(errors, (StringMap{{"error_code", "-1"}, {"error_message", "pod has 0 container"}}));
  }
  EXPECT_EQ(pods_without_containers, 1);
}

// Status calls for an id the runtime does not hold: its own code and message
// reach the host as error entries. They are recorded in the test's XML output.
struct UnknownIdCase {
  const char* name;
  std::function<bool(ICRIInterfaceBase&, StringMap& errors)> run;
};

void PrintTo(const UnknownIdCase& c, std::ostream* os) { *os << c.name; }

class PeerUnknownIdTest : public PeerTest, public ::testing::WithParamInterface<UnknownIdCase> {};

TEST_P(PeerUnknownIdTest, GivesTheRuntimesCodeAndMessage) {
  StringMap errors;
  EXPECT_FALSE(GetParam().run(*client_, errors));
  EXPECT_GT(ErrorCode(errors), 0) << "no gRPC code in the error entries";
  EXPECT_FALSE(errors["error_message"].empty());
  EXPECT_EQ(errors.size(), 2u);
  RecordProperty("containerd_code", errors["error_code"]);
  RecordProperty("containerd_message", errors["error_message"]);
  std::cout << "containerd says: " << errors["error_code"] << " " << errors["error_message"]
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PeerUnknownIdTest,
    ::testing::Values(UnknownIdCase{"InspectContainer",
                                    [](ICRIInterfaceBase& c, StringMap& errors) {
                                      return c.InspectContainer(kUnknownId, errors, kTimeout);
                                    }},
                      UnknownIdCase{"InspectSandbox",
                                    [](ICRIInterfaceBase& c, StringMap& errors) {
                                      return c.InspectSandbox(kUnknownId, errors, kTimeout);
                                    }},
                      UnknownIdCase{"InspectPodStatus",
                                    [](ICRIInterfaceBase& c, StringMap& errors) {
                                      StringMap labels{{"kept", "1"}}, annotations{{"kept", "1"}};
                                      const bool ok = c.InspectPodStatus(kUnknownId, errors, labels,
                                                                         annotations, kTimeout);
                                      EXPECT_EQ(labels, (StringMap{{"kept", "1"}}));
                                      EXPECT_EQ(annotations, (StringMap{{"kept", "1"}}));
                                      return ok;
                                    }}),
    [](const ::testing::TestParamInfo<UnknownIdCase>& info) { return info.param.name; });

// The listing calls filter by id: an unknown id matches nothing, which is no
// error for the runtime.
TEST_F(PeerTest, ListingsOfAnUnknownIdFindNothing) {
  std::string id = kUnknownId;
  StringMap labels{{"kept", "1"}}, errors;
  EXPECT_TRUE(client_->InspectLable(id, labels, errors, kTimeout));
  EXPECT_EQ(labels, (StringMap{{"kept", "1"}}));
  EXPECT_THAT(errors, IsEmpty());

  StringSet images;
  EXPECT_FALSE(client_->InspectPodImage(kUnknownId, images, errors, kTimeout));
  EXPECT_THAT(images, IsEmpty());
  EXPECT_EQ(errors, (StringMap{{"error_code", "-1"}, {"error_message", "pod has 0 container"}}));
}

// ---- containerd's own records ----------------------------------------------

std::set<std::string> ExtensionNames(const ctd_peer::NativeContainer& record) {
  std::set<std::string> names;
  for (const auto& entry : record.extensions()) names.insert(entry.first);
  return names;
}

void ExpectRecordOfManifest(const ContainerdNativeInfo& info,
                            const ctd_peer::NativeContainer& record) {
  EXPECT_EQ(info.id, record.id());
  EXPECT_EQ(info.labels, ToStdMap(record.labels()));
  EXPECT_EQ(info.image, record.image());
  EXPECT_EQ(info.runtime_name, record.runtime().name());
  EXPECT_EQ(info.snapshotter, record.snapshotter());
  EXPECT_EQ(info.snapshot_key, record.snapshot_key());
  EXPECT_EQ(info.spec_type_url, record.spec().type_url());
  EXPECT_EQ(info.spec_value.size(), record.spec().value_length());
  EXPECT_EQ(info.extension_names, ExtensionNames(record));
  EXPECT_TRUE(info.has_created_at);
  EXPECT_EQ(info.created_at_seconds, record.created_at().seconds());
  EXPECT_EQ(info.created_at_nanos, record.created_at().nanos());
}

// Native lookups need no SetEndPoint.
TEST(PeerNativeTest, InspectNativeContainerGivesTheRecordsAsContainerdHoldsThem) {
  ClientPtr client = NewClient();
  const ctd_peer::Manifest& m = Manifest();
  // The bare socket path and the CRI endpoint's "unix://" form name one socket.
  for (const std::string& socket : {m.containerd_socket(), m.cri_endpoint()}) {
    for (const ctd_peer::NativeContainer& record : m.native()) {
      SCOPED_TRACE(socket + " " + record.id());
      NativeCall call;
      call.socket_path = socket;
      call.container_namespace = m.containerd_namespace();
      call.container_id = record.id();
      ContainerdNativeInfo info;
      const NativeResult result = InspectNative(*client, call, info);
      ASSERT_TRUE(result.ok) << result.code << ": " << result.message;
      EXPECT_EQ(result.code, 0u);
      EXPECT_EQ(result.message, "");
      ExpectRecordOfManifest(info, record);
    }
  }
}

TEST(PeerNativeTest, UnknownRecordGivesContainerdsNotFound) {
  ClientPtr client = NewClient();
  const ctd_peer::Manifest& m = Manifest();
  // An unknown id, and a known id asked for in a namespace that lacks it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {m.containerd_namespace(), kUnknownId}, {"default", m.native(0).id()}};
  for (const auto& [container_namespace, id] : cases) {
    SCOPED_TRACE(container_namespace + " " + id);
    NativeCall call;
    call.socket_path = m.containerd_socket();
    call.container_namespace = container_namespace;
    call.container_id = id;
    ContainerdNativeInfo info;
    info.id = "earlier";
    const NativeResult result = InspectNative(*client, call, info);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, static_cast<unsigned int>(grpc::StatusCode::NOT_FOUND));
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(info.id, "");
    RecordProperty("containerd_message", result.message);
    std::cout << "containerd says: " << result.code << " " << result.message << "\n";
  }
}

// ---- runtime.v1alpha2 through the relay ------------------------------------

TEST(PeerRelayTest, ProbeFallsBackToRuntimeV1Alpha2) {
  CriRelay relay(Manifest().cri_endpoint());
  ClientPtr client = NewClient();
  unsigned int code = 777;
  std::string message;
  ASSERT_TRUE(client->SetEndPoint(relay.target(), code, message, kTimeout));
  EXPECT_EQ(client->GetCriVersion(), 1);
  EXPECT_TRUE(client->IsWork());
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(message, CriRelay::UnimplementedMessage("/runtime.v1.RuntimeService/Version"));
  EXPECT_EQ(relay.server().methods(),
            (std::vector<std::string>{"/runtime.v1.RuntimeService/Version",
                                      "/runtime.v1alpha2.RuntimeService/Version"}));
}

// Everything an operation leaves in the host's objects.
struct Outcome {
  bool ok = false;
  StringMap result;  // result map, or labels / pod map
  StringMap labels;
  StringMap annotations;
  StringMap errors;
  StringSet images;

  bool operator==(const Outcome& o) const {
    return ok == o.ok && result == o.result && labels == o.labels && annotations == o.annotations &&
           errors == o.errors && images == o.images;
  }
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.ok ? "true" : "false") << " result=" << ::testing::PrintToString(o.result)
      << " labels=" << ::testing::PrintToString(o.labels)
      << " annotations=" << ::testing::PrintToString(o.annotations)
      << " errors=" << ::testing::PrintToString(o.errors)
      << " images=" << ::testing::PrintToString(o.images);
}

// The pod map with each id of a duplicated ready name replaced by that name:
// which of them comes first changes from listing to listing.
StringMap WithoutListOrder(const StringMap& pod_map) {
  const auto ready = ReadyPodsByName();
  StringMap out;
  for (const auto& [name, id] : pod_map) {
    auto it = ready.find(name);
    const bool ambiguous = it != ready.end() && it->second.size() > 1 && it->second.count(id);
    out.emplace(name, ambiguous ? "a ready pod named " + name : id);
  }
  return out;
}

enum class IdKind { kPod, kContainer, kNone };

struct Operation {
  const char* name;
  IdKind ids;
  std::function<Outcome(ICRIInterfaceBase&, const std::string& id)> run;
};

// Every id of `kind` in the manifest, then one it does not have.
std::vector<std::string> IdsOf(IdKind kind) {
  std::vector<std::string> ids;
  if (kind == IdKind::kNone) return {""};
  for (const ctd_peer::Pod& pod : Manifest().pods()) {
    if (kind == IdKind::kPod) ids.push_back(pod.id());
    for (const ctd_peer::Container& c : pod.containers()) {
      if (kind == IdKind::kContainer) ids.push_back(c.id());
    }
  }
  ids.push_back(kUnknownId);
  return ids;
}

const std::vector<Operation>& Operations() {
  static const auto* operations = new std::vector<Operation>{
      {"InspectContainer", IdKind::kContainer,
       [](ICRIInterfaceBase& c, const std::string& id) {
         Outcome o;
         o.ok = c.InspectContainer(id, o.result, kTimeout);
         return o;
       }},
      {"InspectSandbox", IdKind::kPod,
       [](ICRIInterfaceBase& c, const std::string& id) {
         Outcome o;
         o.ok = c.InspectSandbox(id, o.result, kTimeout);
         return o;
       }},
      {"InspectPodStatus", IdKind::kPod,
       [](ICRIInterfaceBase& c, const std::string& id) {
         Outcome o;
         o.ok = c.InspectPodStatus(id, o.result, o.labels, o.annotations, kTimeout);
         return o;
       }},
      {"InspectLable", IdKind::kPod,
       [](ICRIInterfaceBase& c, const std::string& id) {
         Outcome o;
         std::string pod_id = id;
         o.ok = c.InspectLable(pod_id, o.labels, o.errors, kTimeout);
         return o;
       }},
      {"InspectPodImage", IdKind::kPod,
       [](ICRIInterfaceBase& c, const std::string& id) {
         Outcome o;
         o.ok = c.InspectPodImage(id, o.images, o.errors, kTimeout);
         return o;
       }},
      {"GetPodMap", IdKind::kNone,
       [](ICRIInterfaceBase& c, const std::string&) {
         Outcome o;
         o.ok = c.GetPodMap(o.result, kTimeout);
         o.result = WithoutListOrder(o.result);
         return o;
       }},
  };
  return *operations;
}

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

class PeerRelayedV1Alpha2Test : public PeerTest, public ::testing::WithParamInterface<Operation> {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    Bind(*relayed_, relay_.target(), 1);
  }

  CriRelay relay_{Manifest().cri_endpoint()};
  ClientPtr relayed_ = NewClient();  // declared last: ends before the relay stops
};

TEST_P(PeerRelayedV1Alpha2Test, GivesTheResultsOfItsV1Twin) {
  const Operation& op = GetParam();
  for (const std::string& id : IdsOf(op.ids)) {
    SCOPED_TRACE(id);
    relay_.server().ClearCalls();
    const Outcome relayed = op.run(*relayed_, id);
    EXPECT_THAT(relay_.server().methods(), Each(StartsWith("/runtime.v1alpha2.")));
    EXPECT_THAT(relay_.server().methods(), ::testing::Not(IsEmpty()));
    EXPECT_EQ(relayed, op.run(*client_, id));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, PeerRelayedV1Alpha2Test, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace cri_support::peer
