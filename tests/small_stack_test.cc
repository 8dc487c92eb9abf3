// Every operation on a thread with a small stack, as a host that calls from
// fibres or tightly sized worker threads has: the module's frames must fit.
#include <pthread.h>

#include <functional>
#include <initializer_list>

#include "fake_node/node_service.h"
#include "tests/native_host.h"

namespace cri_support::test {
namespace {

using fake_node::DemoNode;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' instrumentation makes every frame several times larger.
constexpr size_t kSmallStack = 4 * 24 * 1024;
#else
constexpr size_t kSmallStack = 24 * 1024;
#endif

// Runs `body` to its end on a new thread with a kSmallStack stack; a frame
// that does not fit crashes the suite.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int created =
      pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// What each CRI operation found on the demo node.
struct CriResults {
  bool bound = false;
  bool container = false, sandbox = false, pod_status = false, labels = false;
  bool pod_image = false, pod_map = false;
  StringMap container_entries, pod_status_entries, label_entries, pods;
  StringSet images;
};

// Runs every CRI operation on the demo node's first container and its pod.
CriResults RunCriOperations(ICRIInterfaceBase& client, const std::string& target) {
  const fake_node::ContainerRecord& container = DemoNode().containers.front();
  CriResults r;
  unsigned int code = 0;
  std::string message;
  r.bound = client.SetEndPoint(target, code, message, kTimeout);
  r.container = client.InspectContainer(container.id, r.container_entries, kTimeout);
  StringMap sandbox_entries, pod_labels, pod_annotations, errors;
  r.sandbox = client.InspectSandbox(container.pod_sandbox_id, sandbox_entries, kTimeout);
  r.pod_status = client.InspectPodStatus(container.pod_sandbox_id, r.pod_status_entries, pod_labels,
                                         pod_annotations, kTimeout);
  std::string sandbox_id = container.pod_sandbox_id;
  r.labels = client.InspectLable(sandbox_id, r.label_entries, errors, kTimeout);
  r.pod_image = client.InspectPodImage(container.pod_sandbox_id, r.images, errors, kTimeout);
  r.pod_map = client.GetPodMap(r.pods, kTimeout);
  return r;
}

class SmallStack : public BoundClientTest {
 protected:
  void SetUp() override {
    fake_node::ServeNode(DemoNode(), fake_);
    BoundClientTest::SetUp();
  }
};

TEST_P(SmallStack, EveryCriOperationFits) {
  // The first call sets up gRPC's and protobuf's lazy state on this thread.
  const CriResults warm = RunCriOperations(*client_, fake_.target());
  CriResults small;
  RunOnSmallStack([&] { small = RunCriOperations(*client_, fake_.target()); });
  for (const CriResults* r : std::initializer_list<const CriResults*>{&warm, &small}) {
    EXPECT_TRUE(r->bound);
    EXPECT_TRUE(r->container);
    EXPECT_TRUE(r->sandbox);
    EXPECT_TRUE(r->pod_status);
    EXPECT_TRUE(r->labels);
    EXPECT_TRUE(r->pod_image);
    EXPECT_TRUE(r->pod_map);
  }
  EXPECT_EQ(small.container_entries, warm.container_entries);
  EXPECT_EQ(small.pod_status_entries, warm.pod_status_entries);
  EXPECT_EQ(small.label_entries, warm.label_entries);
  EXPECT_EQ(small.images, warm.images);
  EXPECT_EQ(small.pods, warm.pods);
  EXPECT_FALSE(small.container_entries.empty());
  EXPECT_FALSE(small.images.empty());
  EXPECT_FALSE(small.pods.empty());
}

CRI_INSTANTIATE_FOR_ALL_APIS(SmallStack);

TEST(SmallStackNative, LookupFits) {
  fakes::FakeContainerd containerd;
  fake_node::AddNativeRecords(DemoNode(), containerd);
  ClientPtr client = NewClient();
  NativeCall call;
  call.socket_path = containerd.socket_path();
  call.container_namespace = DemoNode().native_namespace;
  call.container_id = DemoNode().containers.front().id;
  ContainerdNativeInfo warm;
  ASSERT_TRUE(InspectNative(*client, call, warm).ok);
  ContainerdNativeInfo small;
  NativeResult result;
  RunOnSmallStack([&] { result = InspectNative(*client, call, small); });
  EXPECT_TRUE(result.ok) << result.code << ": " << result.message;
  EXPECT_EQ(small.id, call.container_id);
  EXPECT_EQ(small.image, warm.image);
  EXPECT_EQ(small.labels, warm.labels);
  EXPECT_EQ(small.spec_value, warm.spec_value);
}

}  // namespace
}  // namespace cri_support::test
