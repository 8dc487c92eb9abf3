// InspectContainer, InspectSandbox and InspectPodStatus on a bound client, for
// every API version the fake runtime can serve.
#include <string>
#include <vector>

#include "tests/module_host.h"

namespace cri_support::test {
namespace {

using fakes::Reply;

// Each case seeds a map with `before`, makes one call against `reply` and compares the complete
// map with `after`. A missing key, a surplus key or a changed value therefore fails the case, so a
// new key written by the client has to be added to the expected maps here.
struct ContainerCase {
  const char* name;
  std::string reply;  // ContainerStatusResponse, text format
  StringMap before;
  StringMap after;
};

std::vector<ContainerCase> ContainerCases() {
  // Used by two cases, once with an empty map and once with host entries. The image id is expected
  // from image_ref and the name from image.image. The attempt and created_at values are set but
  // have no entry in the result, so the comparison also shows that they are not copied.
  const std::string full =
      "status { id: 'c1' metadata { name: 'web' attempt: 2 } image { image: 'nginx:1.25' }"
      " image_ref: 'sha256:abc' created_at: 5 started_at: 1700000000123456789 }"
      " info { key: 'info' value: '{\"pid\":42}' }";
  // Missing sub-messages give empty strings and an unset started_at gives "0", so the five fixed
  // keys appear whenever the reply has a status. The info entries come on top under their own keys
  // but lose against both fixed keys and host entries: in InfoNeverReplacesFixedKeys image_id
  // stays sha256:real while extra is added. In HostEntriesKept the host's started_at 12 survives
  // the reply's 1700000000123456789.
  return {
      {"FullStatus",
       full,
       {},
       {{"container_id", "c1"},
        {"container_name", "web"},
        {"image_id", "sha256:abc"},
        {"image_name", "nginx:1.25"},
        {"started_at", "1700000000123456789"},
        {"info", "{\"pid\":42}"}}},
      {"NoMetadataNoImageGiveEmptyValues",
       "status { id: 'c2' image_ref: 'sha256:def' }",
       {},
       {{"container_id", "c2"},
        {"container_name", ""},
        {"image_id", "sha256:def"},
        {"image_name", ""},
        {"started_at", "0"}}},
      {"NegativeStartedAt",
       "status { id: 'c3' started_at: -9223372036854775808 }",
       {},
       {{"container_id", "c3"},
        {"container_name", ""},
        {"image_id", ""},
        {"image_name", ""},
        {"started_at", "-9223372036854775808"}}},
      {"InfoNeverReplacesFixedKeys",
       "status { id: 'c4' image_ref: 'sha256:real' } info { key: 'image_id' value: 'from-info' }"
       " info { key: 'container_id' value: 'from-info' } info { key: 'extra' value: '1' }",
       {},
       {{"container_id", "c4"},
        {"container_name", ""},
        {"image_id", "sha256:real"},
        {"image_name", ""},
        {"started_at", "0"},
        {"extra", "1"}}},
      // As after an earlier InspectContainer into the same map.
      {"HostEntriesKept",
       full,
       {{"container_id", "c0"}, {"started_at", "12"}, {"info", "earlier"}, {"host", "h"}},
       {{"container_id", "c0"},
        {"container_name", "web"},
        {"image_id", "sha256:abc"},
        {"image_name", "nginx:1.25"},
        {"started_at", "12"},
        {"info", "earlier"},
        {"host", "h"}}},
      // Values longer than a string's inline buffer, some for keys the host has.
      {"LongValuesKeepHostEntries",
       "status { id: '4f6e0c1b2a3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071829304a5b6c7'"
       " image { image: 'registry.example.com/team/service:1.2.3' }"
       " image_ref: 'sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' }"
       " info { key: 'info' value: '{\"pid\":42,\"sandboxID\":\"a-long-sandbox-id\"}' }"
       " info { key: 'image_name' value: 'an info value that must not win' }",
       {{"image_id", "a host value longer than sixteen"}},
       {{"container_id", "4f6e0c1b2a3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071829304a5b6c7"},
        {"container_name", ""},
        {"image_id", "a host value longer than sixteen"},
        {"image_name", "registry.example.com/team/service:1.2.3"},
        {"started_at", "0"},
        {"info", "{\"pid\":42,\"sandboxID\":\"a-long-sandbox-id\"}"}}},
      {"ReplyWithoutStatusWritesNothing",
       "info { key: 'info' value: 'ignored' }",
       {{"host", "h"}},
       {{"host", "h"}}},
  };
}

using ContainerInspection = BoundClientTest;

TEST_P(ContainerInspection, InsertsStatusEntriesWithoutOverwriting) {
  for (const ContainerCase& c : ContainerCases()) {
    SCOPED_TRACE(c.name);
    fake_.Answer("RuntimeService/ContainerStatus", c.reply);
    StringMap result = c.before;
    // The id asked for is c1 in each case, while the replies carry ids such as c2 or c4. Expecting
    // the reply's id under container_id shows that the entry is taken from the status and not from
    // the argument. A reply without a status still counts as success here, unlike for
    // InspectPodStatus.
    EXPECT_TRUE(client_->InspectContainer("c1", result, kTimeout));
    EXPECT_EQ(result, c.after);
  }
}

TEST_P(ContainerInspection, SendsIdAndVerbose) {
  StringMap result;
  EXPECT_TRUE(client_->InspectContainer("c1", result, kTimeout));
  EXPECT_TRUE(client_->InspectContainer("", result, kTimeout));
  // In the first request 0a is field 1 as a length-delimited value, 02 its length, then c1, and 10
  // 01 is field 2 set to true. The second has just 10 01, since proto3 leaves out an empty string.
  // The first literal is split before c1 because a hex escape takes all hex digits that follow, so
  // \x02c1 would be read as one escape.
  EXPECT_EQ(RequestBodies("RuntimeService/ContainerStatus"),
            (std::vector<std::string>{std::string("\x0a\x02"
                                                  "c1\x10\x01"),
                                      "\x10\x01"}));
}

CRI_INSTANTIATE_FOR_ALL_APIS(ContainerInspection);

struct SandboxCase {
  const char* name;
  std::string reply;  // PodSandboxStatusResponse, text format
  StringMap sandbox;  // what InspectSandbox gives
  StringMap pod_status;
  StringMap labels;
  StringMap annotations;
};

// Presence of a sub-message decides which keys exist, not whether its fields are filled. `network
// {}` gives an empty ip while a missing network gives no ip key, and missing metadata drops
// podUid, podName, podNamespace and container_name together. container_name repeats the metadata
// name, as web-0 shows. Additional IPs and info entries have no place in the expected maps.
std::vector<SandboxCase> SandboxCases() {
  return {
      {"FullStatus",
       "status { id: 's1' metadata { name: 'web-0' uid: 'u-1' namespace: 'shop' attempt: 1 }"
       " created_at: 1699999999000000000"
       " network { ip: '10.1.2.3' additional_ips { ip: 'fd00::3' } }"
       " labels { key: 'app' value: 'web' } labels { key: 'tier' value: 'front' }"
       " annotations { key: 'seen' value: 'api' } }"
       " info { key: 'info' value: 'verbose' }",
       {{"ip", "10.1.2.3"},
        {"container_id", "s1"},
        {"podUid", "u-1"},
        {"podName", "web-0"},
        {"podNamespace", "shop"},
        {"container_name", "web-0"}},
       {{"ip", "10.1.2.3"},
        {"container_id", "s1"},
        {"podUid", "u-1"},
        {"podName", "web-0"},
        {"podNamespace", "shop"},
        {"container_name", "web-0"},
        {"created_at", "1699999999000000000"}},
       {{"app", "web"}, {"tier", "front"}},
       {{"seen", "api"}}},
      {"NetworkWithoutIpGivesEmptyIp",
       "status { id: 's2' network {} metadata {} }",
       {{"ip", ""},
        {"container_id", "s2"},
        {"podUid", ""},
        {"podName", ""},
        {"podNamespace", ""},
        {"container_name", ""}},
       {{"ip", ""},
        {"container_id", "s2"},
        {"podUid", ""},
        {"podName", ""},
        {"podNamespace", ""},
        {"container_name", ""},
        {"created_at", "0"}},
       {},
       {}},
      {"NoNetworkGivesNoIp",
       "status { id: 's3' metadata { name: 'db' uid: 'u-3' namespace: 'data' } created_at: -7 }",
       {{"container_id", "s3"},
        {"podUid", "u-3"},
        {"podName", "db"},
        {"podNamespace", "data"},
        {"container_name", "db"}},
       {{"container_id", "s3"},
        {"podUid", "u-3"},
        {"podName", "db"},
        {"podNamespace", "data"},
        {"container_name", "db"},
        {"created_at", "-7"}},
       {},
       {}},
      {"NoMetadataGivesOnlyIpAndId",
       "status { id: 's4' network { ip: '10.0.0.4' } created_at: 42"
       " labels { key: 'k' value: 'v' } }",
       {{"ip", "10.0.0.4"}, {"container_id", "s4"}},
       {{"ip", "10.0.0.4"}, {"container_id", "s4"}, {"created_at", "42"}},
       {{"k", "v"}},
       {}},
      {"EmptyStatus",
       "status {}",
       {{"container_id", ""}},
       {{"container_id", ""}, {"created_at", "0"}},
       {},
       {}},
  };
}

using SandboxInspection = BoundClientTest;

TEST_P(SandboxInspection, SandboxAndPodStatusGiveTheirEntries) {
  for (const SandboxCase& c : SandboxCases()) {
    SCOPED_TRACE(c.name);
    fake_.Answer("RuntimeService/PodSandboxStatus", c.reply);
    // Declared inside the loop so that each case starts with empty maps. As existing keys are not
    // overwritten, entries of an earlier case would otherwise survive and hide the new values.
    StringMap sandbox, pod_status, labels, annotations;
    EXPECT_TRUE(client_->InspectSandbox("s1", sandbox, kTimeout));
    EXPECT_EQ(sandbox, c.sandbox);
    EXPECT_TRUE(client_->InspectPodStatus("s1", pod_status, labels, annotations, kTimeout));
    EXPECT_EQ(pod_status, c.pod_status);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(annotations, c.annotations);
  }
}

// An absent status is told apart from an empty one: EmptyStatus above succeeds with both methods,
// whereas here InspectPodStatus returns false. It adds no error_code or error_message either,
// since all four maps must still equal `before`.
TEST_P(SandboxInspection, ReplyWithoutStatusIsTrueForSandboxOnly) {
  fake_.Answer("RuntimeService/PodSandboxStatus", "info { key: 'info' value: 'ignored' }");
  const StringMap before = {{"host", "h"}};
  StringMap sandbox = before, pod_status = before, labels = before, annotations = before;
  EXPECT_TRUE(client_->InspectSandbox("s1", sandbox, kTimeout));
  EXPECT_FALSE(client_->InspectPodStatus("s1", pod_status, labels, annotations, kTimeout));
  EXPECT_EQ(sandbox, before);
  EXPECT_EQ(pod_status, before);
  EXPECT_EQ(labels, before);
  EXPECT_EQ(annotations, before);
}

TEST_P(SandboxInspection, PodStatusKeepsHostEntries) {
  fake_.Answer("RuntimeService/PodSandboxStatus",
               "status { id: 's1' metadata { name: 'web-0' } created_at: 9"
               " labels { key: 'app' value: 'web' } labels { key: 'tier' value: 'front' }"
               " annotations { key: 'seen' value: 'api' } }");
  // The rule holds key by key in each of the three maps: a key the host has keeps its value, and
  // the others are added around it.
  StringMap pod_status = {{"container_id", "s0"}, {"created_at", "1"}};
  StringMap labels = {{"app", "host"}, {"keep", "1"}};
  StringMap annotations = {{"seen", "host"}};
  EXPECT_TRUE(client_->InspectPodStatus("s1", pod_status, labels, annotations, kTimeout));
  EXPECT_EQ(pod_status, (StringMap{{"container_id", "s0"},
                                   {"podUid", ""},
                                   {"podName", "web-0"},
                                   {"podNamespace", ""},
                                   {"container_name", "web-0"},
                                   {"created_at", "1"}}));
  EXPECT_EQ(labels, (StringMap{{"app", "host"}, {"keep", "1"}, {"tier", "front"}}));
  EXPECT_EQ(annotations, (StringMap{{"seen", "host"}}));
}

TEST_P(SandboxInspection, PodStatusKeepsHostEntriesOfLongValues) {
  const std::string uid = "6f1c2b9e-4a8d-4e57-9c3a-0d2f5b7e8a91";
  fake_.Answer(
      "RuntimeService/PodSandboxStatus",
      "status { id: 's1' labels { key: 'io.kubernetes.pod.uid' value: '" + uid +
          "' } labels { key: 'io.kubernetes.pod.namespace' value: 'a-long-namespace' }"
          " annotations { key: 'kubernetes.io/config.seen' value: '2024-01-01T00:00Z' } }");
  StringMap pod_status;
  StringMap labels = {{"io.kubernetes.pod.namespace", "the host's long namespace"}};
  StringMap annotations;
  EXPECT_TRUE(client_->InspectPodStatus("s1", pod_status, labels, annotations, kTimeout));
  // The namespace label is in both maps and the host's text wins, while the uid label is inserted
  // with all its 36 characters. A value cut or lost while an entry is inserted would show here.
  EXPECT_EQ(labels, (StringMap{{"io.kubernetes.pod.namespace", "the host's long namespace"},
                               {"io.kubernetes.pod.uid", uid}}));
  EXPECT_EQ(annotations, (StringMap{{"kubernetes.io/config.seen", "2024-01-01T00:00Z"}}));
}

TEST_P(SandboxInspection, FailedPodStatusLeavesLabelsAndAnnotations) {
  fake_.Answer("RuntimeService/PodSandboxStatus",
               Reply::Error(grpc::StatusCode::NOT_FOUND, "sandbox \"s9\" not found"));
  StringMap pod_status;
  StringMap labels = {{"app", "host"}};
  StringMap annotations = {{"seen", "host"}};
  EXPECT_FALSE(client_->InspectPodStatus("s9", pod_status, labels, annotations, kTimeout));
  // A failed call reports into the first map alone: the gRPC code as a decimal number, where
  // NOT_FOUND is 5, and the message as sent by the server. Labels and annotations must not receive
  // these entries, as they would look like ordinary labels of the pod.
  EXPECT_EQ(pod_status,
            (StringMap{{"error_code", "5"}, {"error_message", "sandbox \"s9\" not found"}}));
  EXPECT_EQ(labels, (StringMap{{"app", "host"}}));
  EXPECT_EQ(annotations, (StringMap{{"seen", "host"}}));
}

TEST_P(SandboxInspection, BothSendIdAndVerbose) {
  StringMap sandbox, pod_status, labels, annotations;
  // Just the requests are compared, so the return values are ignored and `sandbox` can be passed
  // twice without being emptied.
  client_->InspectSandbox("pod-1", sandbox, kTimeout);
  client_->InspectPodStatus("pod-1", pod_status, labels, annotations, kTimeout);
  client_->InspectSandbox("", sandbox, kTimeout);
  const std::string pod_1("\x0a\x05pod-1\x10\x01");
  // Three calls give three requests in call order. The first two are equal, which shows that both
  // methods ask the same question. The empty id leaves just the verbose flag.
  EXPECT_EQ(RequestBodies("RuntimeService/PodSandboxStatus"),
            (std::vector<std::string>{pod_1, pod_1, "\x10\x01"}));
}

CRI_INSTANTIATE_FOR_ALL_APIS(SandboxInspection);

}  // namespace
}  // namespace cri_support::test
