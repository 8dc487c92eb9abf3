// The same runtime replies must leave the host's arguments the same whether the
// client is bound over runtime.v1 or runtime.v1alpha2.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/host_operations.h"

namespace cri_support::test {
namespace {

using fakes::Reply;

// Replies for every method a client calls, each as response text or a status.
struct Script {
  const char* name;
  // Keyed by service and method without the package, so the same script can be played into a
  // runtime of either version.
  std::map<std::string, std::string> texts;
  std::map<std::string, Reply> statuses;
};

std::vector<Script> Scripts() {
  const Reply not_found = Reply::Error(grpc::StatusCode::NOT_FOUND, "not found");
  return {
      {"FullNode",
       {{"RuntimeService/ContainerStatus",
         "status { id: 'c1' metadata { name: 'web' } image { image: 'nginx:1.25' }"
         " image_ref: 'sha256:abc' started_at: -3 } info { key: 'info' value: '{}' }"
         " info { key: 'image_id' value: 'from-info' }"},
        {"RuntimeService/PodSandboxStatus",
         "status { id: 's1' metadata { name: 'web-0' uid: 'u-1' namespace: 'shop' }"
         " created_at: 17 network { ip: '10.1.2.3' } labels { key: 'app' value: 'web' }"
         " annotations { key: 'seen' value: 'api' } }"},
        {"RuntimeService/ListPodSandbox",
         "items { id: 's1' metadata { name: 'web-0' } labels { key: 'app' value: 'web' } }"
         " items { id: 's2' metadata { name: 'web-0' } } items { id: 's3' }"
         " items { id: 's4' metadata { name: 'db-0' } }"},
        {"RuntimeService/ListContainers",
         "containers { id: 'a' image { image: 'nginx:1.25' } } containers { id: 'b' }"
         " containers { id: 'c' image { image: 'redis' } }"},
        {"ImageService/ImageStatus",
         "image { repo_tags: 'docker.io/library/nginx:1.25'"
         " repo_digests: 'docker.io/library/nginx@sha256:9' }"}},
       {}},
      {"EmptyReplies",
       {{"RuntimeService/ContainerStatus", ""},
        {"RuntimeService/PodSandboxStatus", ""},
        {"RuntimeService/ListPodSandbox", ""},
        {"RuntimeService/ListContainers", ""},
        {"ImageService/ImageStatus", ""}},
       {}},
      {"DigestsAndFailedLookup",
       {{"RuntimeService/ListContainers",
         "containers { id: 'a' image { image: 'x' } } containers { id: 'b' image { image: 'y' } }"},
        {"ImageService/ImageStatus", "image { repo_digests: 'reg/team/app@sha256:1' }"}},
       {{"RuntimeService/ContainerStatus", not_found},
        {"RuntimeService/PodSandboxStatus", not_found},
        {"RuntimeService/ListPodSandbox", not_found}}},
  };
}

// Each script above names all five methods, some under texts and the rest under statuses, so
// playing one replaces all answers of the script before. A method left out of a new script would
// keep answering with the previous script's reply.
void Play(const Script& script, fakes::FakeCriRuntime& fake) {
  for (const auto& [method, text] : script.texts) fake.Answer(method, text);
  for (const auto& [method, reply] : script.statuses) fake.Answer(method, reply);
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. A failed bind thus
// still returns a client, and the caller has to check HasFailure() before using it.
ClientPtr BindTo(const fakes::FakeCriRuntime& fake, int version) {
  ClientPtr client = NewClient();
  unsigned int code = 0;
  std::string message;
  EXPECT_TRUE(client->SetEndPoint(fake.target(), code, message, kTimeout));
  EXPECT_EQ(client->GetCriVersion(), version);
  return client;
}

// Method (without package) and raw request of every call after the probe.
std::vector<std::pair<std::string, std::string>> Questions(const fakes::FakeCriRuntime& fake,
                                                           CriApi api) {
  // The final dot matters: "/runtime.v1" is also the start of "/runtime.v1alpha2.", whereas
  // "/runtime.v1." is not.
  const std::string prefix = "/" + std::string(fakes::PackageOf(api)) + ".";
  std::vector<std::pair<std::string, std::string>> questions;
  for (const fakes::ReceivedCall& call : fake.calls()) {
    // rfind from position 0 tests just the start of the name. Calls under another package and
    // Version calls are dropped, so the lists do not depend on how each client found its version.
    if (call.method.rfind(prefix, 0) != 0 || call.method == prefix + "RuntimeService/Version") {
      continue;
    }
    questions.emplace_back(call.method.substr(prefix.size()), call.body);
  }
  return questions;
}

TEST(VersionParity, V1Alpha2VariantsLeaveWhatV1VariantsLeave) {
  fakes::FakeCriRuntime v1_runtime({CriApi::kV1});
  fakes::FakeCriRuntime v1alpha2_runtime({CriApi::kV1Alpha2});
  // Each runtime serves a single API, so the client has no choice of version. BindTo expects 2 for
  // runtime.v1 and 1 for runtime.v1alpha2.
  ClientPtr v1 = BindTo(v1_runtime, 2);
  ClientPtr v1alpha2 = BindTo(v1alpha2_runtime, 1);
  ASSERT_FALSE(HasFailure());

  for (const Script& script : Scripts()) {
    Play(script, v1_runtime);
    Play(script, v1alpha2_runtime);
    for (const Operation& operation : Operations()) {
      SCOPED_TRACE(std::string(script.name) + " " + operation.name);
      // Both sides run the same operation against equal answers, so a difference points to the
      // code for one version. Each client talks to its own runtime, so the order in which the two
      // arguments are evaluated does not matter.
      EXPECT_EQ(operation.run(*v1alpha2, kTimeout), operation.run(*v1, kTimeout));
    }
  }
  // Both runtimes were asked the same questions, byte for byte, in the same order.
  EXPECT_EQ(Questions(v1alpha2_runtime, CriApi::kV1Alpha2), Questions(v1_runtime, CriApi::kV1));
}

}  // namespace
}  // namespace cri_support::test
