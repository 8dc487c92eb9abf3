// Blocking calls of every generated stub method against the fake servers.
#include <gtest/gtest.h>

#include "api-lite.grpc.pb.h"
#include "api-v1-lite.grpc.pb.h"
#include "containerd-containers-lite.grpc.pb.h"
#include "tests/fakes/fake_containerd.h"
#include "tests/fakes/fake_cri_runtime.h"

namespace {

using crifake::CriApi;

TEST(GeneratedStub, V1VersionReachesFake) {
  crifake::FakeCriRuntime fake({CriApi::kV1});
  fake.Answer("RuntimeService/Version", "version: \"0.1.0\" runtime_name: \"fake\"");
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  runtime::v1::VersionRequest req;
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, req, &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(resp.runtime_name(), "fake");
  EXPECT_EQ(fake.methods(), std::vector<std::string>{"/runtime.v1.RuntimeService/Version"});
  EXPECT_EQ(fake.connections(), 1);
}

TEST(GeneratedStub, UnservedVersionIsUnimplemented) {
  crifake::FakeCriRuntime fake({CriApi::kV1Alpha2});
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, runtime::v1::VersionRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST(GeneratedStub, InvalidUtf8ReplyIsCode12) {
  crifake::FakeCriRuntime fake({CriApi::kV1});
  fake.Answer("RuntimeService/Version", crifake::Reply::Ok(std::string("\x12\x01\xff", 3)));
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, runtime::v1::VersionRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(s.error_message(), "No message returned for unary request");
}

TEST(GeneratedStub, ContainerdGetCarriesNamespace) {
  crifake::FakeContainerd fake;
  fake.AddContainer("k8s.io", "id: \"abc\" image: \"busybox\"");
  auto stub = containerd::services::containers::v1::Containers::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.AddMetadata("containerd-namespace", "k8s.io");
  containerd::services::containers::v1::GetContainerRequest req;
  req.set_id("abc");
  containerd::services::containers::v1::GetContainerResponse resp;
  grpc::Status s = stub->Get(&ctx, req, &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(resp.container().image(), "busybox");
  ASSERT_EQ(fake.Requests().size(), 1u);
  EXPECT_EQ(fake.Requests()[0].first, "k8s.io");
}

TEST(GeneratedStub, DelayedReplyPassesDeadline) {
  crifake::FakeCriRuntime fake({CriApi::kV1});
  fake.Answer("RuntimeService/Version", crifake::Reply::Ok().After(std::chrono::milliseconds(300)));
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(fake.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(50));
  runtime::v1::VersionResponse resp;
  grpc::Status s = stub->Version(&ctx, runtime::v1::VersionRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

}  // namespace
