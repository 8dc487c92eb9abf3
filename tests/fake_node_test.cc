// The demo node as cri-fake-runtime serves it, read back through the
// generated stubs: filters applied as a runtime applies them, image status per
// requested name, errors for unknown ids and unparsable requests, and the same
// node in both API versions; and the schema codec reading requests by field
// name. No module is loaded here, so the generated code may be linked.
#include "fake_node/fake_node.h"

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "api-lite.grpc.pb.h"
#include "api-v1-lite.grpc.pb.h"
#include "containerd-containers-lite.grpc.pb.h"
#include "fake_node/node_service.h"
#include "fake_node/node_text.h"
#include "fakes/schema_codec.h"

namespace {

namespace v1 = runtime::v1;
namespace containers = containerd::services::containers::v1;
using cri_support::fake_node::StringMap;
using cri_support::fakes::CriApi;
using Names = std::vector<std::string>;

const cri_support::fake_node::FakeNode& Node() { return cri_support::fake_node::DemoNode(); }

// A ClientContext serves one call only, hence a new one each time; the deadline turns a hanging
// fake into a failed status. In `Context().get()` the temporary lives until the end of the full
// expression, which covers a blocking stub call but not an asynchronous one.
std::unique_ptr<grpc::ClientContext> Context() {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  return context;
}

// Each test gets its own v1-only fake; the node is set up on it in the constructor body, after the
// members are built and before a test can make a call.
class NodeRuntime : public testing::Test {
 protected:
  NodeRuntime() { cri_support::fake_node::ServeNode(Node(), runtime_); }

  // Names come back in response order, so the tests pin the order of the list too. A failed call
  // is recorded as a test failure and the function still returns.
  Names PodNames(const v1::ListPodSandboxRequest& request) {
    v1::ListPodSandboxResponse response;
    grpc::Status status = runtime_stub_->ListPodSandbox(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    Names names;
    for (const v1::PodSandbox& pod : response.items()) names.push_back(pod.metadata().name());
    return names;
  }

  Names ContainerNames(const v1::ListContainersRequest& request) {
    v1::ListContainersResponse response;
    grpc::Status status = runtime_stub_->ListContainers(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    Names names;
    for (const v1::Container& c : response.containers()) names.push_back(c.metadata().name());
    return names;
  }

  // Expects OK even for an image the node lacks: absence shows in the response as a missing image,
  // not as an error status.
  v1::ImageStatusResponse ImageStatus(const std::string& name) {
    v1::ImageStatusRequest request;
    request.mutable_image()->set_image(name);
    v1::ImageStatusResponse response;
    grpc::Status status = image_stub_->ImageStatus(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  // Declaration order matters: the channel needs the fake's target and the stubs need the channel,
  // and destruction runs backwards, so the fake goes last.
  cri_support::fakes::FakeCriRuntime runtime_{{CriApi::kV1}};
  std::shared_ptr<grpc::Channel> channel_ =
      grpc::CreateChannel(runtime_.target(), grpc::InsecureChannelCredentials());
  std::unique_ptr<v1::RuntimeService::Stub> runtime_stub_ = v1::RuntimeService::NewStub(channel_);
  std::unique_ptr<v1::ImageService::Stub> image_stub_ = v1::ImageService::NewStub(channel_);
};

const std::string kCorednsPod = "61167a193213a0ce745a68f430ce0bac83e645ea4770a6d6e3e3349b981ccf8d";
const std::string kWebPod = "c0b8d5180882c264a8981d6261bc23cc9eaa85e324d5fc07e327a9687843dba8";
const std::string kReportPod = "b824d757b93dfd3434ff7110c404dfe37e6dbd82154c28875bdfb2810852085e";
const std::string kOldWebPod = "909b5e3c2e021a50fa41499fb09b568292f6777dfbd9cacb234093fe0afabe77";
const std::string kShipper = "1f27fc012d257ababd67019b72f18a9c75940921abd60c714d98f7c498808fc8";

TEST_F(NodeRuntime, PodListHonoursFilter) {
  struct Case {
    const char* what;
    bool has_filter;
    std::string id;
    // nullopt leaves the state wrapper out, which means any state. SANDBOX_READY is the enum's
    // zero, so without the wrapper's presence a request for ready pods would look the same as one
    // with no state condition.
    std::optional<v1::PodSandboxState> state;
    StringMap selector;
    Names expected;
  };
  const Names all = {"coredns-5d78c9869d-x7k2p", "web-7c9f8d6b5-tq4lz", "node-exporter-h7wqk",
                     "report-28571520-x5v2m", "web-6f8b7d9c4-m9d3c"};
  // Conditions combine with AND. app=web alone finds two pods; adding SANDBOX_READY leaves
  // web-7c9f8d6b5-tq4lz, and adding k8s-app=kube-dns instead leaves none, as no pod carries both
  // labels. An unknown id or a 12-character prefix of a real one gives an empty list, not an
  // error.
  const Case cases[] = {
      {"no filter", false, "", std::nullopt, {}, all},
      {"empty filter", true, "", std::nullopt, {}, all},
      {"ready",
       true,
       "",
       v1::SANDBOX_READY,
       {},
       {"coredns-5d78c9869d-x7k2p", "web-7c9f8d6b5-tq4lz", "node-exporter-h7wqk",
        "report-28571520-x5v2m"}},
      {"not ready", true, "", v1::SANDBOX_NOTREADY, {}, {"web-6f8b7d9c4-m9d3c"}},
      {"id", true, kWebPod, std::nullopt, {}, {"web-7c9f8d6b5-tq4lz"}},
      {"id of a pod in another state", true, kOldWebPod, v1::SANDBOX_READY, {}, {}},
      {"unknown id", true, "0123", std::nullopt, {}, {}},
      {"id prefix is no match", true, kWebPod.substr(0, 12), std::nullopt, {}, {}},
      {"label",
       true,
       "",
       std::nullopt,
       {{"app", "web"}},
       {"web-7c9f8d6b5-tq4lz", "web-6f8b7d9c4-m9d3c"}},
      {"label and state", true, "", v1::SANDBOX_READY, {{"app", "web"}}, {"web-7c9f8d6b5-tq4lz"}},
      {"every label must match",
       true,
       "",
       std::nullopt,
       {{"app", "web"}, {"k8s-app", "kube-dns"}},
       {}},
  };
  for (const Case& c : cases) {
    v1::ListPodSandboxRequest request;
    // mutable_filter() makes the filter present even if nothing is put into it, which is what
    // separates "empty filter" from "no filter"; both must list everything.
    if (c.has_filter) {
      v1::PodSandboxFilter* filter = request.mutable_filter();
      filter->set_id(c.id);
      if (c.state) filter->mutable_state()->set_state(*c.state);
      filter->mutable_label_selector()->insert(c.selector.begin(), c.selector.end());
    }
    EXPECT_EQ(PodNames(request), c.expected) << c.what;
  }
}

// The filter is present in each case here; an empty id or pod id places no condition. nginx
// appears twice in the full list because two containers share that name.
TEST_F(NodeRuntime, ContainerListHonoursFilter) {
  struct Case {
    const char* what;
    std::string id;
    std::optional<v1::ContainerState> state;
    std::string pod_sandbox_id;
    StringMap selector;
    Names expected;
  };
  const Case cases[] = {
      {"everything",
       "",
       std::nullopt,
       "",
       {},
       {"coredns", "nginx", "log-shipper", "node-exporter", "nginx"}},
      {"pod", "", std::nullopt, kWebPod, {}, {"nginx", "log-shipper"}},
      {"pod without containers", "", std::nullopt, kReportPod, {}, {}},
      {"exited", "", v1::CONTAINER_EXITED, "", {}, {"nginx"}},
      {"running in a stopped pod", "", v1::CONTAINER_RUNNING, kOldWebPod, {}, {}},
      {"id", kShipper, std::nullopt, "", {}, {"log-shipper"}},
      {"label",
       "",
       std::nullopt,
       "",
       {{"io.kubernetes.pod.namespace", "kube-system"}},
       {"coredns"}},
  };
  for (const Case& c : cases) {
    v1::ListContainersRequest request;
    v1::ContainerFilter* filter = request.mutable_filter();
    filter->set_id(c.id);
    if (c.state) filter->mutable_state()->set_state(*c.state);
    filter->set_pod_sandbox_id(c.pod_sandbox_id);
    filter->mutable_label_selector()->insert(c.selector.begin(), c.selector.end());
    EXPECT_EQ(ContainerNames(request), c.expected) << c.what;
  }
}

// An image may be asked for by tag, by id or by digest reference. Both node-exporter tags and the
// id lead to the same record, and the answer lists all its tags, not just the one asked for.
// Unknown and empty names both give a response without an image.
TEST_F(NodeRuntime, ImageStatusAnswersPerRequestedName) {
  struct Case {
    std::string name;
    std::string expected_id;  // empty: the node has no such image
    Names tags;
  };
  const std::string exporter_id =
      "sha256:54bb1e315bcaa45faeb1e74aa88ff22d813a1f4595fdcdb1a98a653399e1e86b";
  const Names exporter_tags = {"quay.io/prometheus/node-exporter:latest",
                               "quay.io/prometheus/node-exporter:v1.7.0"};
  const Case cases[] = {
      {"quay.io/prometheus/node-exporter:v1.7.0", exporter_id, exporter_tags},
      {"quay.io/prometheus/node-exporter:latest", exporter_id, exporter_tags},
      {exporter_id, exporter_id, exporter_tags},
      {"registry.example.com/observability/log-shipper@sha256:"
       "f9ca5126e13d65dc252fff9b9c71429db1015cb630e80057ad805fb1d8dea4b9",
       "sha256:0f3169d376088f66b4bcf2ec95bad6a1b60521585b2109e142c9228216ffd9a0",
       {}},
      {"docker.io/library/nginx:1.24", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    v1::ImageStatusResponse response = ImageStatus(c.name);
    EXPECT_EQ(response.has_image(), !c.expected_id.empty()) << c.name;
    // image() on a response without one returns the default message, so the id and tag checks also
    // work for the missing cases, where both are expected empty.
    EXPECT_EQ(response.image().id(), c.expected_id) << c.name;
    EXPECT_EQ(Names(response.image().repo_tags().begin(), response.image().repo_tags().end()),
              c.tags)
        << c.name;
  }
}

// Checks the demo data against itself: each container's image name has to resolve, through the
// service, to the id stored as its image_ref.
TEST_F(NodeRuntime, EveryContainerImageResolvesToItsImageRef) {
  for (const cri_support::fake_node::ContainerRecord& c : Node().containers) {
    v1::ImageStatusResponse response = ImageStatus(c.image);
    EXPECT_EQ(response.image().id(), c.image_ref) << c.image;
    EXPECT_FALSE(response.image().repo_digests().empty()) << c.image;
  }
}

// Unlike in the list filters, where an unknown id is just no match, a status call must fail:
// NOT_FOUND with the id quoted in the message, or INVALID_ARGUMENT when the id is empty.
TEST_F(NodeRuntime, UnknownOrEmptyIdIsAnError) {
  struct Case {
    std::string id;
    grpc::StatusCode code;
    std::string sandbox_message;
    std::string container_message;
  };
  const Case cases[] = {
      {"nope", grpc::StatusCode::NOT_FOUND, "pod sandbox \"nope\" not found",
       "container \"nope\" not found"},
      {"", grpc::StatusCode::INVALID_ARGUMENT, "empty pod sandbox id", "empty container id"},
  };
  for (const Case& c : cases) {
    v1::PodSandboxStatusRequest sandbox_request;
    sandbox_request.set_pod_sandbox_id(c.id);
    v1::PodSandboxStatusResponse sandbox_response;
    grpc::Status status =
        runtime_stub_->PodSandboxStatus(Context().get(), sandbox_request, &sandbox_response);
    EXPECT_EQ(status.error_code(), c.code) << c.id;
    EXPECT_EQ(status.error_message(), c.sandbox_message);

    v1::ContainerStatusRequest container_request;
    container_request.set_container_id(c.id);
    v1::ContainerStatusResponse container_response;
    status =
        runtime_stub_->ContainerStatus(Context().get(), container_request, &container_response);
    EXPECT_EQ(status.error_code(), c.code) << c.id;
    EXPECT_EQ(status.error_message(), c.container_message);
  }
}

// Sends raw bytes through a generic stub, since the typed stubs serialize a message object and so
// cannot be made to send a broken one.
TEST_F(NodeRuntime, UnparsableRequestIsAnInternalError) {
  struct Case {
    std::string method;
    std::string body;
    grpc::StatusCode code;
    std::string message;
  };
  // 0x0a is the tag of field 1 with wire type 2, length-delimited. It claims five bytes and two
  // follow.
  const std::string cut_short = "\x0a\x05\x61\x62";     // field 1 runs beyond the end
  // The outer length of two is right; the inner 0x0a 0x05 claims five bytes with none left.
  // Whether that is an error depends on the schema: ListPodSandbox has a message in field 1 and
  // fails, PodSandboxStatus has a string there, takes the two bytes as an id and answers
  // NOT_FOUND.
  const std::string cut_inside("\x0a\x02\x0a\x05", 4);  // so does field 1 of field 1
  // What a runtime's schema rejects although the fields read are well formed.
  const std::string bad_utf8("\x0a\x01\xff", 3);                // a string field
  // Tag 0x12 is field 2 inside the image; its two bytes are again 0x0a 0x05, a length with nothing
  // behind it. The whole request must fail although the image name is not affected.
  const std::string bad_unread("\x0a\x04\x12\x02\x0a\x05", 6);  // the image's annotations
  const std::string unreadable = "grpc: error unmarshalling request";
  const Case cases[] = {
      {"RuntimeService/Version", cut_short, grpc::StatusCode::OK, ""},  // no field is read
      {"RuntimeService/ListPodSandbox", cut_short, grpc::StatusCode::INTERNAL, unreadable},
      {"RuntimeService/ListPodSandbox", cut_inside, grpc::StatusCode::INTERNAL, unreadable},
      {"RuntimeService/PodSandboxStatus", cut_short, grpc::StatusCode::INTERNAL, unreadable},
      {"RuntimeService/PodSandboxStatus", cut_inside, grpc::StatusCode::NOT_FOUND,
       "pod sandbox \"\x0a\x05\" not found"},  // a string, not a message
      {"RuntimeService/ListContainers", cut_inside, grpc::StatusCode::INTERNAL, unreadable},
      {"RuntimeService/ContainerStatus", cut_short, grpc::StatusCode::INTERNAL, unreadable},
      {"ImageService/ImageStatus", cut_inside, grpc::StatusCode::INTERNAL, unreadable},
      {"ImageService/ListImages", cut_inside, grpc::StatusCode::INTERNAL, unreadable},
      {"RuntimeService/PodSandboxStatus", bad_utf8, grpc::StatusCode::INTERNAL, unreadable},
      {"ImageService/ImageStatus", bad_unread, grpc::StatusCode::INTERNAL, unreadable},
  };
  grpc::GenericStub stub(channel_);
  for (const Case& c : cases) {
    grpc::Slice slice(c.body);
    const grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    // The callback delivers the status later, possibly on another thread; waiting on the future
    // makes the call synchronous and keeps `request`, `response`, `context` and `done` alive until
    // it has finished.
    std::promise<grpc::Status> done;
    // Held in a variable because UnaryCall returns before the call ends, and a temporary context
    // would be gone by then.
    auto context = Context();
    stub.UnaryCall(context.get(), cri_support::fakes::MethodPath(CriApi::kV1, c.method),
                   grpc::StubOptions(), &request, &response,
                   [&done](grpc::Status status) { done.set_value(std::move(status)); });
    const grpc::Status status = done.get_future().get();
    EXPECT_EQ(status.error_code(), c.code) << c.method << " " << testing::PrintToString(c.body);
    EXPECT_EQ(status.error_message(), c.message) << c.method;
  }
}

// Compares each served status with the record it stands for. The ASSERT ends the test at a failed
// call, since the later checks would only see defaults.
TEST_F(NodeRuntime, SandboxStatusCarriesEveryPodField) {
  for (const cri_support::fake_node::PodRecord& pod : Node().pods) {
    v1::PodSandboxStatusRequest request;
    request.set_pod_sandbox_id(pod.id);
    request.set_verbose(true);
    v1::PodSandboxStatusResponse response;
    ASSERT_TRUE(runtime_stub_->PodSandboxStatus(Context().get(), request, &response).ok());
    const v1::PodSandboxStatus& status = response.status();
    EXPECT_EQ(status.id(), pod.id);
    EXPECT_EQ(status.metadata().name(), pod.name);
    EXPECT_EQ(status.metadata().uid(), pod.uid);
    EXPECT_EQ(status.metadata().namespace_(), pod.pod_namespace);
    EXPECT_EQ(status.state(), pod.ready ? v1::SANDBOX_READY : v1::SANDBOX_NOTREADY);
    EXPECT_EQ(status.created_at(), pod.created_at);
    EXPECT_TRUE(status.has_network());  // also with an empty ip, once torn down
    EXPECT_EQ(status.network().ip(), pod.ip);
    EXPECT_EQ(StringMap(status.labels().begin(), status.labels().end()), pod.labels);
    EXPECT_EQ(StringMap(status.annotations().begin(), status.annotations().end()), pod.annotations);
    EXPECT_EQ(response.info().count("info"), 1u);
  }
  // Makes sure the loop has met both cases of the network check: a pod whose ip is empty and one
  // whose ip is set.
  EXPECT_EQ(cri_support::fake_node::FindPod(Node(), kOldWebPod)->ip, "");
  EXPECT_EQ(cri_support::fake_node::FindPod(Node(), kCorednsPod)->ip, "10.244.0.12");
}

TEST_F(NodeRuntime, ContainerStatusCarriesEveryContainerField) {
  for (const cri_support::fake_node::ContainerRecord& c : Node().containers) {
    v1::ContainerStatusRequest request;
    request.set_container_id(c.id);
    request.set_verbose(true);
    v1::ContainerStatusResponse response;
    ASSERT_TRUE(runtime_stub_->ContainerStatus(Context().get(), request, &response).ok());
    const v1::ContainerStatus& status = response.status();
    EXPECT_EQ(status.id(), c.id);
    EXPECT_EQ(status.metadata().name(), c.name);
    EXPECT_EQ(status.image().image(), c.image);
    EXPECT_EQ(status.image_ref(), c.image_ref);
    EXPECT_EQ(status.started_at(), c.started_at);
    // The record has its own state type, so both sides are compared as numbers; its values must
    // stay equal to the CRI ones.
    EXPECT_EQ(static_cast<int>(status.state()), static_cast<int>(c.state));
    EXPECT_EQ(StringMap(status.labels().begin(), status.labels().end()), c.labels);
    EXPECT_NE(response.info().at("info").find("\"pid\":" + std::to_string(c.pid)),
              std::string::npos);
  }
}

// The texts are encoded against a schema looked up by type name, so a wrong field name shows only
// at run time. Each text is tried with both versions, which must share the fields used.
TEST(NodeText, EveryTextParsesInBothApiVersions) {
  const cri_support::fake_node::FakeNode& node = Node();
  for (CriApi api : {CriApi::kV1, CriApi::kV1Alpha2}) {
    auto type = [api](const char* message) { return cri_support::fakes::TypeName(api, message); };
    // "v1" is passed for either schema; it is just a string value here and only parsing is tested.
    EXPECT_NO_THROW(cri_support::fakes::Encode(type("VersionResponse"),
                                               cri_support::fake_node::VersionText(node, "v1")));
    for (const cri_support::fake_node::PodRecord& pod : node.pods) {
      EXPECT_NO_THROW(cri_support::fakes::Encode(type("PodSandbox"),
                                                 cri_support::fake_node::PodSandboxText(pod)));
      EXPECT_NO_THROW(
          cri_support::fakes::Encode(type("PodSandboxStatusResponse"),
                                     cri_support::fake_node::PodSandboxStatusResponseText(pod)));
    }
    for (const cri_support::fake_node::ContainerRecord& c : node.containers) {
      EXPECT_NO_THROW(
          cri_support::fakes::Encode(type("Container"), cri_support::fake_node::ContainerText(c)));
      EXPECT_NO_THROW(cri_support::fakes::Encode(
          type("ContainerStatusResponse"), cri_support::fake_node::ContainerStatusResponseText(c)));
    }
    for (const cri_support::fake_node::ImageRecord& image : node.images) {
      EXPECT_NO_THROW(
          cri_support::fakes::Encode(type("Image"), cri_support::fake_node::ImageText(image)));
    }
  }
}

TEST(NodeText, QuotesEscapeWhatTextFormatNeeds) {
  cri_support::fake_node::ImageRecord image;
  // Ten bytes: a quote, a backslash, a newline and a control character between letters, then one
  // two-byte UTF-8 character. The id survives the round trip through text and wire bytes only if
  // the text escapes it properly.
  image.id = std::string("a\"b\\c\nd\x01\xc3\xa9", 10);
  const std::string bytes =
      cri_support::fakes::Encode("runtime.v1.Image", cri_support::fake_node::ImageText(image));
  v1::Image parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.id(), image.id);
}

// The same ServeNode call fills a fake that offers only v1alpha2, so what it serves must not
// depend on v1; a v1 call has to end in UNIMPLEMENTED.
TEST(NodeVersions, V1Alpha2RuntimeServesTheSameNode) {
  namespace v1alpha2 = runtime::v1alpha2;
  cri_support::fakes::FakeCriRuntime runtime({CriApi::kV1Alpha2});
  cri_support::fake_node::ServeNode(Node(), runtime);
  auto channel = grpc::CreateChannel(runtime.target(), grpc::InsecureChannelCredentials());

  v1alpha2::VersionResponse version;
  ASSERT_TRUE(v1alpha2::RuntimeService::NewStub(channel)
                  ->Version(Context().get(), v1alpha2::VersionRequest(), &version)
                  .ok());
  EXPECT_EQ(version.runtime_api_version(), "v1alpha2");
  EXPECT_EQ(version.runtime_name(), "cri-fake-runtime");

  v1::VersionResponse v1_version;
  EXPECT_EQ(v1::RuntimeService::NewStub(channel)
                ->Version(Context().get(), v1::VersionRequest(), &v1_version)
                .error_code(),
            grpc::StatusCode::UNIMPLEMENTED);

  v1alpha2::ListPodSandboxRequest request;
  request.mutable_filter()->mutable_state()->set_state(v1alpha2::SANDBOX_READY);
  v1alpha2::ListPodSandboxResponse response;
  ASSERT_TRUE(v1alpha2::RuntimeService::NewStub(channel)
                  ->ListPodSandbox(Context().get(), request, &response)
                  .ok());
  EXPECT_EQ(response.items_size(), 4);
}

// Looks up each CRI container in containerd's own API, once per namespace. native_namespace has to
// be one of the two names, or the loop would reach only the NOT_FOUND branch.
TEST(NodeNative, EveryContainerHasARecordInItsNamespaceOnly) {
  cri_support::fakes::FakeContainerd containerd;
  cri_support::fake_node::AddNativeRecords(Node(), containerd);
  auto stub = containers::Containers::NewStub(
      grpc::CreateChannel(containerd.target(), grpc::InsecureChannelCredentials()));
  for (const cri_support::fake_node::ContainerRecord& c : Node().containers) {
    for (const std::string ns : {"k8s.io", "default"}) {
      auto context = Context();
      // containerd takes the namespace from call metadata, not from the request, so it is set on
      // the context before the call.
      context->AddMetadata("containerd-namespace", ns);
      containers::GetContainerRequest request;
      request.set_id(c.id);
      containers::GetContainerResponse response;
      grpc::Status status = stub->Get(context.get(), request, &response);
      if (ns != Node().native_namespace) {
        EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
        continue;
      }
      ASSERT_TRUE(status.ok()) << status.error_message();
      const containers::Container& record = response.container();
      EXPECT_EQ(record.id(), c.id);
      EXPECT_EQ(record.image(), c.image);
      EXPECT_EQ(record.labels().at("io.cri-containerd.kind"), "container");
      EXPECT_EQ(record.labels().at("io.kubernetes.container.name"), c.name);
      // The timestamp's two parts are joined into the nanosecond count the record holds: 2 seconds
      // and 5 nanos make 2000000005. seconds() is 64 bits wide, so the product fits for
      // present-day times.
      EXPECT_EQ(record.created_at().seconds() * 1000000000 + record.created_at().nanos(),
                c.created_at);
      EXPECT_EQ(record.extensions().size(), 1u);
      EXPECT_FALSE(record.spec().value().empty());
    }
  }
}

TEST(SchemaCodec, ParsedRequestReadsFiltersByFieldName) {
  v1::ListPodSandboxRequest request;
  request.mutable_filter()->set_id("abc");
  request.mutable_filter()->mutable_state()->set_state(v1::SANDBOX_READY);
  (*request.mutable_filter()->mutable_label_selector())["app"] = "web";
  (*request.mutable_filter()->mutable_label_selector())["tier"] = "front";

  const std::unique_ptr<google::protobuf::Message> outer =
      cri_support::fakes::Parse("runtime.v1.ListPodSandboxRequest", request.SerializeAsString());
  ASSERT_NE(outer, nullptr);
  const google::protobuf::Message& filter = cri_support::fakes::MessageOf(*outer, "filter");
  EXPECT_EQ(cri_support::fakes::StringOf(filter, "id"), "abc");
  EXPECT_TRUE(
      cri_support::fakes::Has(filter, "state"));  // present although its state is the default
  const google::protobuf::Message& state = cri_support::fakes::MessageOf(filter, "state");
  // A proto3 enum field holding zero is not sent and reports no presence. Only the wrapper,
  // present in the filter, shows that READY was asked for.
  EXPECT_FALSE(cri_support::fakes::Has(state, "state"));
  EXPECT_EQ(cri_support::fakes::EnumOf(state, "state"), 0);
  EXPECT_EQ(cri_support::fakes::StringMapOf(filter, "label_selector"),
            (StringMap{{"app", "web"}, {"tier", "front"}}));
  // Both are mistakes in the caller, not in the request, and throw: pod_sandbox_id is no field of
  // the pod filter, and state is a message, not a string.
  EXPECT_THROW(cri_support::fakes::StringOf(filter, "pod_sandbox_id"), std::runtime_error);
  EXPECT_THROW(cri_support::fakes::StringOf(filter, "state"), std::runtime_error);

  // No bytes at all is a valid message with each field unset, so Parse must return an object.
  // Reading through the absent filter gives defaults, which lets code read nested fields without
  // testing each level.
  const std::unique_ptr<google::protobuf::Message> bare =
      cri_support::fakes::Parse("runtime.v1.ListPodSandboxRequest", "");
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(cri_support::fakes::Has(*bare, "filter"));
  EXPECT_FALSE(cri_support::fakes::Has(cri_support::fakes::MessageOf(*bare, "filter"), "state"));
  EXPECT_EQ(cri_support::fakes::StringOf(cri_support::fakes::MessageOf(*bare, "filter"), "id"), "");
}

// Malformed bytes give nullptr, while an unknown type name throws: the first depends on the peer,
// the second on the caller.
TEST(SchemaCodec, ParseRejectsMalformedMessages) {
  // A tag is the field number times 8 plus the wire type: 0x08 is field 1 as a varint, 0x0f is
  // field 1 with the undefined type 7. The explicit length matters for the zero byte, which as a C
  // string would be empty and parse well. The first literal is split because a hex escape would
  // also take in the "ab" that follows.
  const std::string cases[] = {
      std::string("\x0a\x05"
                  "ab",
                  4),                      // length beyond the end
      std::string("\x08", 1),              // varint cut off
      std::string("\x08\x80", 2),          // varint cut off after a continuation
      std::string("\x00", 1),              // field number 0
      std::string("\x0f", 1),              // wire type 7
      std::string("\x0a\x02\x0a\x05", 4),  // a filter whose id runs beyond its end
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(cri_support::fakes::Parse("runtime.v1.ListPodSandboxRequest", bytes), nullptr)
        << testing::PrintToString(bytes);
  }
  // Guards against a parser that rejects everything and would pass the loop above.
  EXPECT_NE(cri_support::fakes::Parse("runtime.v1.ListPodSandboxRequest", ""), nullptr);
  EXPECT_THROW(cri_support::fakes::Parse("runtime.v1.NoSuchRequest", ""), std::runtime_error);
}

}  // namespace
