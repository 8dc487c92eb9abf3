// Many host threads on one client's native lookup at once, while some of them
// keep replacing the cached channel. Meant to run under TSan and ASan too.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_containerd.h"
#include "fakes/schema_codec.h"
#include "tests/native_host.h"

namespace cri_support::test {
namespace {

using fakes::Reply;

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 40;
constexpr unsigned int kLargeLimit = kNativeMaxRecv;
// Below the size of every record the fakes hold, so a reply over this limit
// fails with code 8 (RESOURCE_EXHAUSTED): the outcome shows which limit the
// channel that served the call had.
constexpr unsigned int kSmallLimit = 64;

// Lets every thread go at the same moment.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mu_);
    if (--waiting_ == 0) cv_.notify_all();
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_;
};

std::string ContainerId(int thread) { return "c" + std::to_string(thread); }

// The image each fake reports for a thread's container; long enough that the
// record exceeds kSmallLimit.
std::string ImageOf(char fake, int thread) {
  return std::string(1, fake) + "-" + std::to_string(thread) + "-" + std::string(100, 'i');
}

class NativeConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int t = 0; t < kThreads; ++t) {
      a_.AddContainer("k8s.io", "id: '" + ContainerId(t) + "' image: '" + ImageOf('a', t) + "'");
      b_.AddContainer("k8s.io", "id: '" + ContainerId(t) + "' image: '" + ImageOf('b', t) + "'");
    }
  }

  fakes::FakeContainerd a_;
  fakes::FakeContainerd b_;
  ClientPtr client_ = NewClient();  // declared last: ends before the fakes stop
};

// One call of a thread, and what it must give.
struct PlannedCall {
  NativeCall call;
  char fake;                // 'a' or 'b'
  bool fits_receive_limit;  // false: code 8 expected
};

// Even threads cycle through both sockets and both limits, rebuilding the
// cached channel on nearly every call; odd threads keep socket a with the large
// limit, under its three spellings.
PlannedCall Plan(const fakes::FakeContainerd& a, const fakes::FakeContainerd& b, int thread,
                 int call_index) {
  PlannedCall planned;
  planned.call.container_id = ContainerId(thread);
  if (thread % 2 == 0) {
    planned.fake = call_index % 2 == 0 ? 'a' : 'b';
    planned.fits_receive_limit = (call_index / 2) % 2 == 0;
    planned.call.socket_path = (planned.fake == 'a' ? a : b).socket_path();
    planned.call.max_recv_bytes = planned.fits_receive_limit ? kLargeLimit : kSmallLimit;
  } else {
    static const char* const kPrefixes[] = {"", "unix:", "unix://"};
    planned.fake = 'a';
    planned.fits_receive_limit = true;
    planned.call.socket_path = kPrefixes[call_index % 3] + a.socket_path();
    planned.call.max_recv_bytes = kLargeLimit;
  }
  return planned;
}

// "" when the outcome is the planned one, else what went wrong.
std::string CheckOutcome(const PlannedCall& planned, int thread, const NativeResult& result,
                         const ContainerdNativeInfo& info) {
  const std::string seen = std::to_string(result.ok) + " " + std::to_string(result.code) + " " +
                           result.message + " id=" + info.id + " image=" + info.image;
  if (!planned.fits_receive_limit) {
    const bool refused = !result.ok && result.code == 8 && info.id.empty() && info.image.empty();
    return refused ? "" : "expected code 8, got " + seen;
  }
  const bool found = result.ok && result.code == 0 && result.message.empty() &&
                     info.id == ContainerId(thread) && info.image == ImageOf(planned.fake, thread);
  return found ? "" : std::string("expected the record of fake ") + planned.fake + ", got " + seen;
}

TEST_F(NativeConcurrency, EveryCallerGetsItsOwnAnswerWhileOthersSwitchChannels) {
  StartLine start(kThreads);
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.ArriveAndWait();
      for (int i = 0; i < kCallsPerThread; ++i) {
        const PlannedCall planned = Plan(a_, b_, t, i);
        ContainerdNativeInfo info;
        const NativeResult result = InspectNative(*client_, planned.call, info);
        std::string failure = CheckOutcome(planned, t, result, info);
        if (!failure.empty()) {
          failures[t].push_back("call " + std::to_string(i) + ": " + failure);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[t].empty()) << "thread " << t << ", " << failures[t].size()
                                     << " failures, first: " << failures[t].front();
  }
  int requests = 0;
  for (const auto& [ns, id] : a_.Requests()) requests += ns == "k8s.io" ? 1 : 0;
  for (const auto& [ns, id] : b_.Requests()) requests += ns == "k8s.io" ? 1 : 0;
  EXPECT_EQ(requests, kThreads * kCallsPerThread);
}

TEST_F(NativeConcurrency, ReplacedChannelServesTheCallStillUsingIt) {
  a_.Answer(Reply::Ok(fakes::Encode("containerd.services.containers.v1.GetContainerResponse",
                                    "container { id: 'slow' image: 'from-a' }"))
                .After(std::chrono::milliseconds(300)));
  NativeResult slow_result;
  ContainerdNativeInfo slow_info;
  std::thread slow([&] {
    NativeCall call;
    call.socket_path = a_.socket_path();
    call.container_id = "slow";
    slow_result = InspectNative(*client_, call, slow_info);
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (a_.calls(fakes::kContainersGet).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Two rebuilds while the slow call is in flight: its stub leaves the cache.
  NativeCall to_b;
  to_b.socket_path = b_.socket_path();
  to_b.container_id = ContainerId(0);
  EXPECT_TRUE(InspectNative(*client_, to_b).ok);
  to_b.max_recv_bytes = kLargeLimit / 2;
  EXPECT_TRUE(InspectNative(*client_, to_b).ok);
  slow.join();

  EXPECT_TRUE(slow_result.ok) << slow_result.code << ": " << slow_result.message;
  EXPECT_EQ(slow_info.image, "from-a");
}

}  // namespace
}  // namespace cri_support::test
