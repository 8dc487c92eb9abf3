// What loading the module and deleting its last client leave behind.
#include <dlfcn.h>
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include "tests/module_host.h"

namespace {

// After some transport faults gRPC's own shutdown blocks for seconds; it runs
// when the last gRPC user in the process lets go. The module keeps gRPC up, so
// a host deleting its last client never waits for that shutdown.
TEST(ModuleLifetime, DeletingTheLastClientDoesNotShutGrpcDown) {
  {
    cri_support::fakes::FakeCriRuntime fake({cri_support::fakes::CriApi::kV1});
    cri_support::test::ClientPtr client = cri_support::test::NewClient();
    unsigned int code = 0;
    std::string message;
    ASSERT_TRUE(client->SetEndPoint(fake.target(), code, message, cri_support::test::kTimeout));
  }
  EXPECT_TRUE(grpc_is_initialized());
}

// gRPC's threads may outlive every client, so the module must stay mapped.
TEST(ModuleLifetime, ModuleStaysLoadedAfterDlclose) {
  cri_support::test::NewClient();  // loads the module through the fixture
  void* handle = dlopen(CRI_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  dlclose(handle);
  dlclose(handle);  // drop the fixture's reference too
  EXPECT_NE(dlopen(CRI_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
