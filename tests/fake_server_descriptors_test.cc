// The descriptors a fake server holds while clients come and go, and the calls
// it records.
#include <dirent.h>
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api-v1-lite.grpc.pb.h"
#include "fakes/fake_cri_runtime.h"

namespace {

using cri_support::fakes::CriApi;
using cri_support::fakes::Reply;

constexpr char kVersion[] = "/runtime.v1.RuntimeService/Version";
constexpr int kShortLivedClients = 100;

// Descriptors this process holds now.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Waits until the process holds at most `limit` descriptors, or gives up after
// a generous while; returns the last count.
int DescriptorsOnceSettled(int limit) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int count = OpenDescriptors();
  while (count > limit && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = OpenDescriptors();
  }
  return count;
}

// A channel with a connection of its own: channels to one target otherwise
// share a connection while any of them lives.
std::shared_ptr<grpc::Channel> NewChannel(const cri_support::fakes::FakeGrpcServer& server) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(server.target(), grpc::InsecureChannelCredentials(), args);
}

grpc::Status CallVersion(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = runtime::v1::RuntimeService::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  runtime::v1::VersionResponse response;
  return stub->Version(&context, runtime::v1::VersionRequest(), &response);
}

// Clients that each connect, make one call and go away.
void RunShortLivedClients(const cri_support::fakes::FakeGrpcServer& server) {
  const int connections = server.connections();
  for (int i = 0; i < kShortLivedClients; ++i) {
    const grpc::Status status = CallVersion(NewChannel(server));
    ASSERT_TRUE(status.ok()) << status.error_message();
  }
  ASSERT_EQ(server.connections(), connections + kShortLivedClients);
}

TEST(FakeServerDescriptors, ShortLivedClientsLeaveNoDescriptorsBehind) {
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1});
  const int baseline = OpenDescriptors();
  ASSERT_NO_FATAL_FAILURE(RunShortLivedClients(fake));
  EXPECT_LE(DescriptorsOnceSettled(baseline), baseline);
}

TEST(FakeServerDescriptors, ConnectionThatStaysOpenIsStillCutByDropConnections) {
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1});
  const std::shared_ptr<grpc::Channel> staying = NewChannel(fake);
  ASSERT_TRUE(CallVersion(staying).ok());
  const int baseline = OpenDescriptors();

  ASSERT_NO_FATAL_FAILURE(RunShortLivedClients(fake));
  ASSERT_LE(DescriptorsOnceSettled(baseline), baseline);

  // Cut before the fake could send its own status: the client sees the
  // transport fail, not the fake's message.
  fake.SetReply(kVersion, Reply::DropConnections());
  const grpc::Status status = CallVersion(staying);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(status.error_message(), "fake: connection dropped");
  EXPECT_NE(status.error_message(), "");
}

TEST(FakeServerCalls, RecordingSwitchedOffStillAnswersAndRecordsNothing) {
  cri_support::fakes::FakeCriRuntime fake({CriApi::kV1});
  std::atomic<int> handled{0};
  fake.SetHandler(kVersion, [&handled](const cri_support::fakes::ReceivedCall& call) {
    ++handled;
    EXPECT_EQ(call.method, kVersion);
    return Reply::Ok();
  });
  const std::shared_ptr<grpc::Channel> channel = NewChannel(fake);

  fake.set_record_calls(false);
  ASSERT_TRUE(CallVersion(channel).ok());
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(fake.calls().empty());

  fake.set_record_calls(true);
  ASSERT_TRUE(CallVersion(channel).ok());
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(fake.methods(), std::vector<std::string>{kVersion});
}

}  // namespace
