// The ctd-peer instance the suite runs against: its folder comes from
// CTD_PEER_DIR (set by the CTest fixture that starts and seeds it), its
// manifest is read once before the first test. Without root, or without the
// fixture, every test is skipped.
#ifndef CRI_TESTS_PEER_PEER_ENVIRONMENT_H_
#define CRI_TESTS_PEER_PEER_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include <string>

#include "manifest.pb.h"

namespace cri_support::peer {

class PeerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;

  // Valid once SetUp has passed; tests run only then.
  static const ctd_peer::Manifest& manifest();
};

}  // namespace cri_support::peer

#endif  // CRI_TESTS_PEER_PEER_ENVIRONMENT_H_
