/*
 * Registers a global gtest environment during static initialization, so that RUN_ALL_TESTS calls
 * SetUp before the first test. SetUp checks its preconditions and then fills one process-wide
 * message, which manifest() hands out by reference. A skip or fatal failure in SetUp keeps the
 * tests from running against an empty or partly checked manifest.
 */
#include "tests/peer/peer_environment.h"

#include <google/protobuf/util/json_util.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cri_support::peer {
namespace {

// Never deleted, so a reference from manifest() stays valid until the process ends.
ctd_peer::Manifest* const kManifest = new ctd_peer::Manifest();

::testing::Environment* const kPeer = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

}  // namespace

void PeerEnvironment::SetUp() {
  // CTest's SKIP_REGULAR_EXPRESSION matches the first message.
  if (geteuid() != 0) GTEST_SKIP() << "ctd-peer needs root: skipping the containerd tests";
  const char* dir = std::getenv("CTD_PEER_DIR");
  if (dir == nullptr) GTEST_SKIP() << "CTD_PEER_DIR is not set: run the suite through ctest";

  const std::string path = std::string(dir) + "/manifest.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "no manifest at " << path;
  std::stringstream text;
  text << in.rdbuf();
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;  // a newer ctd-peer may add fields
  const auto status = google::protobuf::util::JsonStringToMessage(text.str(), kManifest, options);
  ASSERT_TRUE(status.ok()) << path << ": " << status.ToString();
  ASSERT_EQ(kManifest->format(), 1) << "unknown manifest format";
  ASSERT_FALSE(kManifest->native().empty()) << "the fixture did not run native-seed";
}

const ctd_peer::Manifest& PeerEnvironment::manifest() { return *kManifest; }

}  // namespace cri_support::peer
