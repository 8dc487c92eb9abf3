// InspectLable, GetPodMap and InspectPodImage on a bound client, for every API
// version the fake runtime can serve.
#include <map>
#include <string>
#include <vector>

#include "fakes/schema_codec.h"
#include "tests/module_host.h"

namespace cri_support::test {
namespace {

using fakes::Reply;

// One listing reply with the host's label map before and after the call. `after` is the whole
// expected map, so a leftover or missing key fails the case.
struct LabelCase {
  const char* name;
  std::string reply;  // ListPodSandboxResponse, text format
  StringMap before;
  StringMap after;
};

// Only the first item counts, and it replaces the map only if it has labels. When the first item
// has none, the labels of `s2` are not used instead, and an empty listing leaves the map as it was
// too.
std::vector<LabelCase> LabelCases() {
  // `app` collides with a label in the first reply and `stale` does not. Replacing gives {app=web,
  // tier=front}, while a merge would also keep `stale`.
  const StringMap stale = {{"stale", "old"}, {"app", "host"}};
  return {
      {"FirstItemLabelsReplaceMap",
       "items { id: 's1' labels { key: 'app' value: 'web' } labels { key: 'tier' value: 'front' } }"
       " items { id: 's2' labels { key: 'other' value: 'x' } }",
       stale,
       {{"app", "web"}, {"tier", "front"}}},
      {"FirstItemWithoutLabelsKeepsMap",
       "items { id: 's1' } items { id: 's2' labels { key: 'other' value: 'x' } }", stale, stale},
      {"UnknownIdKeepsMap", "", stale, stale},
      {"LongLabelsReplaceMap",
       "items { id: 's1' labels { key: 'io.kubernetes.pod.namespace' value: 'kube-system-long' }"
       " labels { key: 'io.kubernetes.pod.uid' value: '6f1c2b9e-4a8d-4e57-9c3a-0d2f5b7e8a91' } }",
       {{"io.kubernetes.pod.uid", "host value that is long"}},
       {{"io.kubernetes.pod.namespace", "kube-system-long"},
        {"io.kubernetes.pod.uid", "6f1c2b9e-4a8d-4e57-9c3a-0d2f5b7e8a91"}}},
  };
}

using LabelInspection = BoundClientTest;

TEST_P(LabelInspection, TakesLabelsOfFirstSandboxOnly) {
  for (const LabelCase& c : LabelCases()) {
    SCOPED_TRACE(c.name);
    fake_.Answer("RuntimeService/ListPodSandbox", c.reply);
    std::string id = "s1";
    StringMap labels = c.before;
    StringMap errors;
    // The call succeeds in every case, even for an unknown id: an empty listing is not reported as
    // an error.
    EXPECT_TRUE(client_->InspectLable(id, labels, errors, kTimeout));
    EXPECT_EQ(labels, c.after);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(id, "s1");
  }
}

// Compares raw request bytes, so no reply is scripted and the results are ignored. `0a 04` opens
// field 1, the filter, with four bytes, and `0a 02 s1` inside it is the id. With an empty id the
// filter shrinks to `0a 00`, whose zero byte is why that string is built with an explicit length.
TEST_P(LabelInspection, FiltersById) {
  std::string id = "s1";
  std::string no_id;
  StringMap labels, errors;
  client_->InspectLable(id, labels, errors, kTimeout);
  client_->InspectLable(no_id, labels, errors, kTimeout);
  // The filter is sent even when it holds no id.
  EXPECT_EQ(
      RequestBodies("RuntimeService/ListPodSandbox"),
      (std::vector<std::string>{std::string("\x0a\x04\x0a\x02s1"), std::string("\x0a\x00", 2)}));
}

// googletest runs a TEST_P suite only once it is instantiated, so each alias of the fixture needs
// its own line like this one.
CRI_INSTANTIATE_FOR_ALL_APIS(LabelInspection);

struct PodMapCase {
  const char* name;
  std::string reply;  // ListPodSandboxResponse, text format
  StringMap pods;
};

// A listing of `pods` sandboxes with ids and names longer than a string's
// inline buffer; every name appears twice, and the first sandbox of a name
// wins.
PodMapCase LongListing(int pods) {
  // `pods` must be at least 2, since the name index is taken modulo `pods / 2`, and even if every
  // name is to appear exactly twice.
  PodMapCase c{"LongListingKeepsFirstOfEachName", "", {}};
  for (int i = 0; i < pods; ++i) {
    // 56 letters, a dash and six digits make 63 characters. Starting the number at 100000 keeps
    // its width fixed, and the number alone makes each id unique.
    const std::string id = std::string(56, 'a' + i % 26) + "-" + std::to_string(100000 + i);
    // With 600 pods the index wraps at 300, so sandboxes 0 and 300 are both named
    // `frontend-7d9f8b6c5-0`.
    const std::string name = "frontend-7d9f8b6c5-" + std::to_string(i % (pods / 2));
    c.reply += "items { id: '" + id + "' metadata { name: '" + name + "' } } ";
    // `emplace` does nothing when the key exists, so the expected map keeps the id of sandbox 0
    // and ignores that of sandbox 300. Assigning with `[]` would expect the last one instead.
    c.pods.emplace(name, id);
  }
  return c;
}

// Presence of the metadata message decides, not its content: a sandbox without it is skipped,
// while an empty one still adds an entry under the name "".
std::vector<PodMapCase> PodMapCases() {
  return {
      LongListing(600),
      {"ReadyPods",
       "items { id: 's1' metadata { name: 'web' } } items { id: 's2' metadata { name: 'db' } }",
       {{"web", "s1"}, {"db", "s2"}}},
      {"FirstSandboxOfANameWins",
       "items { id: 's1' metadata { name: 'web' } } items { id: 's2' metadata { name: 'web' } }",
       {{"web", "s1"}}},
      {"SandboxWithoutMetadataSkipped",
       "items { id: 's0' } items { id: 's1' metadata { name: 'web' } }",
       {{"web", "s1"}}},
      {"EmptyMetadataGivesEmptyName", "items { id: 's9' metadata {} }", {{"", "s9"}}},
      {"NoReadyPodGivesEmptyMap", "", {}},
  };
}

using PodMap = BoundClientTest;

TEST_P(PodMap, EmptiesMapThenMapsNamesToIds) {
  for (const PodMapCase& c : PodMapCases()) {
    SCOPED_TRACE(c.name);
    fake_.Answer("RuntimeService/ListPodSandbox", c.reply);
    // `stale` shows whether the map was emptied. `web` also occurs in several replies, where
    // first-one-wins insertion into a map that was not emptied would keep `earlier` instead of
    // `s1`.
    StringMap pods = {{"stale", "s0"}, {"web", "earlier"}};
    EXPECT_TRUE(client_->GetPodMap(pods, kTimeout));
    EXPECT_EQ(pods, c.pods);
  }
}

// GetPodMap has a single map for pods and errors. After a failure the host's `web` entry is gone
// and the old `error_code` is overwritten by 14, the number of UNAVAILABLE.
TEST_P(PodMap, FailureLeavesOnlyErrorEntries) {
  fake_.Answer("RuntimeService/ListPodSandbox",
               Reply::Error(grpc::StatusCode::UNAVAILABLE, "runtime is restarting"));
  StringMap pods = {{"web", "s1"}, {"error_code", "earlier"}};
  EXPECT_FALSE(client_->GetPodMap(pods, kTimeout));
  EXPECT_EQ(pods, (StringMap{{"error_code", "14"}, {"error_message", "runtime is restarting"}}));
}

// `0a 02` is the filter with two bytes and `12 00` its field 2, the state wrapper, with none.
// SANDBOX_READY is the enum's zero value, which proto3 leaves off the wire. The explicit length 4
// keeps the trailing zero byte.
TEST_P(PodMap, AsksForReadySandboxes) {
  StringMap pods;
  client_->GetPodMap(pods, kTimeout);
  // filter { state { state: SANDBOX_READY } }: the empty state wrapper is sent.
  EXPECT_EQ(RequestBodies("RuntimeService/ListPodSandbox"),
            std::vector<std::string>{std::string("\x0a\x02\x12\x00", 4)});
}

CRI_INSTANTIATE_FOR_ALL_APIS(PodMap);

// The ImageStatus request for one image name, as the runtime receives it.
std::string ImageStatusRequest(const std::string& image) {
  // The outer length counts the inner tag and length byte too: `img` gives `0a 05 0a 03` and the
  // name. Both lengths are written as single bytes, which is valid varint encoding only up to 127,
  // so names may have at most 125 characters.
  return std::string("\x0a") + static_cast<char>(image.size() + 2) + "\x0a" +
         static_cast<char>(image.size()) + image;
}

class PodImages : public BoundClientTest {
 protected:
  // Lists `containers` (ListContainersResponse text) for any pod.
  void ListContainers(const std::string& containers) {
    fake_.Answer("RuntimeService/ListContainers", containers);
  }

  // Answers ImageStatus for each image name with its reply, given as
  // ImageStatusResponse text or as a Reply; other requests fail loudly.
  void AnswerImages(const std::map<std::string, std::string>& texts,
                    std::map<std::string, Reply> replies = {}) {
    const std::string type = fakes::TypeName(api(), "ImageStatusResponse");
    for (const auto& [image, text] : texts) replies[image] = Reply::Ok(fakes::Encode(type, text));
    // The handler keeps its own copy of the replies, because it runs after this function has
    // returned.
    fake_.SetHandler(fakes::MethodPath(api(), "ImageService/ImageStatus"),
                     [replies](const fakes::ReceivedCall& call) {
                       for (const auto& [image, reply] : replies) {
                         // The whole body is compared, so a request with any additional field set
                         // does not match either.
                         if (call.body == ImageStatusRequest(image)) return reply;
                       }
                       // A failed image lookup does not make InspectPodImage return false. This
                       // error shows up only as entries in the error map, which is why the tests
                       // check that map as well as the result.
                       return Reply::Error(grpc::StatusCode::INVALID_ARGUMENT,
                                           "unexpected request");
                     });
  }
};

struct ShortNameCase {
  const char* name;
  std::string reply;  // ImageStatusResponse, text format
  StringSet added;    // the short name, if there is one
};

// The last tag decides, and digests count only when there are no tags at all: an empty last tag
// gives no name even with a digest present. The name is the last non-empty path part. A tag keeps
// its version, while a digest is cut at `@`, so `host/team/app@sha256:0f1e` gives `app`. Empty
// pieces around `@` are skipped like empty path parts, so `host/@sha256:abc` gives `sha256:abc`.
std::vector<ShortNameCase> ShortNameCases() {
  return {
      {"LastPathPartOfTag", "image { repo_tags: 'host/team/app:1.0' }", {"app:1.0"}},
      {"TagWithoutPath", "image { repo_tags: 'app:1.0' }", {"app:1.0"}},
      {"LastTagWins", "image { repo_tags: 'reg/a:1' repo_tags: 'reg/b:2' }", {"b:2"}},
      {"TagBeforeDigest", "image { repo_tags: 'reg/a:1' repo_digests: 'reg/b@sha256:1' }", {"a:1"}},
      {"EmptyPathPartsSkipped", "image { repo_tags: 'host//team//app:2' }", {"app:2"}},
      {"TrailingSlashSkipped", "image { repo_tags: 'host/team/' }", {"team"}},
      {"EmptyLastTagGivesNone",
       "image { repo_tags: 'reg/a:1' repo_tags: '' repo_digests: 'reg/b@sha256:1' }",
       {}},
      {"SlashOnlyTagGivesNone", "image { repo_tags: '///' }", {}},
      {"FirstDigestRepository",
       "image { repo_digests: 'host/team/app@sha256:0f1e' repo_digests: 'other/x@sha256:aa' }",
       {"app"}},
      {"DigestWithoutPath", "image { repo_digests: 'app@sha256:0f1e' }", {"app"}},
      {"DigestWithoutSlashOrAt", "image { repo_digests: 'sha256:0f1e' }", {"sha256:0f1e"}},
      {"EmptyDigestGivesNone", "image { repo_digests: '' }", {}},
      {"SlashOnlyDigestGivesNone", "image { repo_digests: '//' }", {}},
      {"LastPartStartingWithAt", "image { repo_digests: 'host/@sha256:abc' }", {"sha256:abc"}},
      {"AtOnlyLastPartGivesNone", "image { repo_digests: 'host/@' }", {}},
      {"NoTagsOrDigestsGiveNone", "image { id: 'sha256:1' }", {}},
      {"ReplyWithoutImageGivesNone", "", {}},
  };
}

TEST_P(PodImages, AddsImageShortName) {
  ListContainers("containers { id: 'c1' image { image: 'img' } }");
  for (const ShortNameCase& c : ShortNameCases()) {
    SCOPED_TRACE(c.name);
    AnswerImages({{"img", c.reply}});
    StringSet images = {"host-image"};
    StringMap errors;
    // Success is expected even when the image yields no short name; the set then still holds just
    // the host's entry.
    EXPECT_TRUE(client_->InspectPodImage("pod-1", images, errors, kTimeout));
    StringSet expected = c.added;
    expected.insert("host-image");
    EXPECT_EQ(images, expected);
    EXPECT_TRUE(errors.empty());
  }
}

// A long listing of containers with ids and names longer than a string's
// inline buffer.
TEST_P(PodImages, LooksUpEveryContainerOfALongListing) {
  std::string listing;
  std::map<std::string, std::string> image_replies;
  StringSet expected;
  for (int i = 0; i < 80; ++i) {
    // At most 40 characters, well within what ImageStatusRequest can encode. The index makes each
    // short name distinct, so one skipped container leaves a name missing from the result.
    const std::string image = "registry.example.com/team/service-" + std::to_string(i) + ":1.0";
    listing += "containers { id: '" + std::string(60, 'a' + i % 26) + std::to_string(i) +
               "' labels { key: 'io.kubernetes.container.name' value: 'container-" +
               std::to_string(i) + "-of-the-pod' } image { image: '" + image + "' } } ";
    image_replies[image] = "image { repo_tags: '" + image + "' }";
    expected.insert("service-" + std::to_string(i) + ":1.0");
  }
  ListContainers(listing);
  AnswerImages(image_replies);
  StringSet images;
  StringMap errors;
  EXPECT_TRUE(client_->InspectPodImage("pod-1", images, errors, kTimeout));
  EXPECT_EQ(images, expected);
  EXPECT_TRUE(errors.empty());
}

// Six containers cause four lookups, because `b` and `c` name no image. `f` repeats the image of
// `a` and is looked up again, in listing order. The short names of `a`, `d` and `f` are all
// `nginx:1.25`, so the set ends with two entries.
TEST_P(PodImages, LooksUpEveryContainerThatNamesAnImage) {
  ListContainers(
      "containers { id: 'a' image { image: 'nginx:1.25' } }"
      " containers { id: 'b' }"
      " containers { id: 'c' image {} }"
      " containers { id: 'd' image { image: 'registry.local/team/nginx:1.25' } }"
      " containers { id: 'e' image { image: 'redis@sha256:77' } }"
      " containers { id: 'f' image { image: 'nginx:1.25' } }");
  AnswerImages(
      {{"nginx:1.25", "image { repo_tags: 'docker.io/library/nginx:1.25' }"},
       {"registry.local/team/nginx:1.25", "image { repo_tags: 'registry.local/team/nginx:1.25' }"},
       {"redis@sha256:77", "image { repo_digests: 'docker.io/library/redis@sha256:77' }"}});
  StringSet images;
  StringMap errors;
  EXPECT_TRUE(client_->InspectPodImage("pod-1", images, errors, kTimeout));
  EXPECT_EQ(images, (StringSet{"nginx:1.25", "redis"}));
  EXPECT_TRUE(errors.empty());
  // Field 1, the filter, holds seven bytes: field 3, the pod sandbox id, with the five characters
  // of `pod-1`.
  EXPECT_EQ(RequestBodies("RuntimeService/ListContainers"),
            std::vector<std::string>{"\x0a\x07\x1a\x05pod-1"});
  EXPECT_EQ(
      RequestBodies("ImageService/ImageStatus"),
      (std::vector<std::string>{
          ImageStatusRequest("nginx:1.25"), ImageStatusRequest("registry.local/team/nginx:1.25"),
          ImageStatusRequest("redis@sha256:77"), ImageStatusRequest("nginx:1.25")}));
}

// Containers that name no image are no error, unlike a pod without containers: the call succeeds,
// leaves both arguments alone and sends no image request.
TEST_P(PodImages, ContainersWithoutImagesAddNothing) {
  ListContainers("containers { id: 'a' } containers { id: 'b' image { image: '' } }");
  StringSet images = {"host-image"};
  StringMap errors = {{"host", "h"}};
  EXPECT_TRUE(client_->InspectPodImage("pod-1", images, errors, kTimeout));
  EXPECT_EQ(images, StringSet{"host-image"});
  EXPECT_EQ(errors, (StringMap{{"host", "h"}}));
  EXPECT_TRUE(RequestBodies("ImageService/ImageStatus").empty());
}

// The listing itself succeeds here, so the client reports the failure with a code of its own, -1,
// which is no gRPC status. The entries join the host's instead of replacing them.
TEST_P(PodImages, PodWithoutContainersFails) {
  ListContainers("");
  StringSet images = {"host-image"};
  StringMap errors = {{"host", "h"}};
  EXPECT_FALSE(client_->InspectPodImage("pod-1", images, errors, kTimeout));
  EXPECT_EQ(images, StringSet{"host-image"});
  EXPECT_EQ(
      errors,
      (StringMap{{"host", "h"}, {"error_code", "-1"}, {"error_message", "pod has 0 container"}}));
}

// `img-a` fails with NOT_FOUND (5) and `img-b` with INTERNAL (13). Only the first error is kept,
// yet the loop goes on to `img-c`, whose name is still added, and the call returns true.
TEST_P(PodImages, FailedLookupsKeepFirstErrorAndDoNotFail) {
  ListContainers(
      "containers { id: 'a' image { image: 'img-a' } }"
      " containers { id: 'b' image { image: 'img-b' } }"
      " containers { id: 'c' image { image: 'img-c' } }");
  AnswerImages({{"img-c", "image { repo_tags: 'img-c:1' }"}},
               {{"img-a", Reply::Error(grpc::StatusCode::NOT_FOUND, "image \"img-a\" not found")},
                {"img-b", Reply::Error(grpc::StatusCode::INTERNAL, "image store broken")}});
  StringSet images;
  StringMap errors;
  EXPECT_TRUE(client_->InspectPodImage("pod-1", images, errors, kTimeout));
  EXPECT_EQ(images, StringSet{"img-c:1"});
  EXPECT_EQ(errors,
            (StringMap{{"error_code", "5"}, {"error_message", "image \"img-a\" not found"}}));
  // Three requests show that neither failure ended the lookups early and that none was retried.
  EXPECT_EQ(RequestBodies("ImageService/ImageStatus").size(), 3u);
}

CRI_INSTANTIATE_FOR_ALL_APIS(PodImages);

}  // namespace
}  // namespace cri_support::test
