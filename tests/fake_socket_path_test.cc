// The fake servers on a socket path given by the caller instead of their own
// temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "api-v1-lite.grpc.pb.h"
#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"

namespace {

// A failed stat counts as absent, whatever the reason for the failure.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A temporary directory, removed with what is left in it.
class SocketDir : public testing::Test {
 protected:
  SocketDir() {
    char tmpl[] = "/tmp/crisock.XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl has to be a writable array, and dir_ is set only
    // after it succeeds.
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~SocketDir() override {
    // rmdir removes only an empty directory, so the socket file goes first. When the server has
    // already removed it, unlink fails and that is ignored.
    unlink(Path().c_str());
    rmdir(dir_.c_str());
  }
  std::string Path() const { return dir_ + "/cri.sock"; }

  std::string dir_;
};

// True when the fake answers a Version call.
bool Answers(const cri_support::fakes::FakeGrpcServer& server) {
  auto stub = runtime::v1::RuntimeService::NewStub(
      grpc::CreateChannel(server.target(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // Bounds the wait, so a fake that accepts but stays silent gives false instead of hanging the
  // test.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  runtime::v1::VersionResponse response;
  return stub->Version(&context, runtime::v1::VersionRequest(), &response).ok();
}

TEST_F(SocketDir, GivenPathIsServedAndRemovedWithTheServer) {
  {
    cri_support::fakes::FakeCriRuntime runtime({cri_support::fakes::CriApi::kV1}, Path());
    EXPECT_EQ(runtime.socket_path(), Path());
    EXPECT_EQ(runtime.target(), "unix://" + Path());
    EXPECT_TRUE(Answers(runtime));
    runtime.Stop();
    EXPECT_FALSE(Exists(Path()));
    runtime.Start();
    EXPECT_TRUE(Answers(runtime));
  }
  // The runtime was serving again when its scope ended, so this time the destructor has to remove
  // the socket, not an explicit Stop.
  EXPECT_FALSE(Exists(Path()));
}

TEST_F(SocketDir, TakenPathThrowsAndLeavesTheServerOnItServing) {
  cri_support::fakes::FakeCriRuntime first({cri_support::fakes::CriApi::kV1}, Path());
  EXPECT_THROW(cri_support::fakes::FakeContainerd second(Path()), std::runtime_error);
  EXPECT_TRUE(Exists(Path()));
  EXPECT_TRUE(Answers(first));
}

TEST_F(SocketDir, PathTooLongForASocketThrows) {
  // A Unix socket address holds about a hundred bytes of path (108 on Linux), so the 120-character
  // name is too long by itself, whatever dir_ is.
  EXPECT_THROW(cri_support::fakes::FakeContainerd(dir_ + "/" + std::string(120, 's')),
               std::runtime_error);
}

}  // namespace
