// The generated types of each CRI API version under one name, so a typed test
// or a table runs the same case against runtime.v1 and runtime.v1alpha2.
#ifndef CRI_TESTS_CRI_TEST_TYPES_H_
#define CRI_TESTS_CRI_TEST_TYPES_H_

#include "client/cri_api.h"

namespace cri_support::test {

// The client's own per-version types, plus the ones only the tests name.
#define CRITEST_VERSION_TYPES(ns, package_name, short_name) \
  static constexpr const char* kPackage = package_name;     \
  static constexpr const char* kName = short_name;          \
  using NamespaceOption = ns::NamespaceOption;              \
  using PodSandbox = ns::PodSandbox;                        \
  using PodSandboxFilter = ns::PodSandboxFilter;            \
  using ContainerStatus = ns::ContainerStatus;              \
  using ListImagesRequest = ns::ListImagesRequest;          \
  using ListImagesResponse = ns::ListImagesResponse;        \
  using Image = ns::Image;

struct V1 : V1Api {
  CRITEST_VERSION_TYPES(runtime::v1, "runtime.v1", "V1")
};

struct V1Alpha2 : V1Alpha2Api {
  CRITEST_VERSION_TYPES(runtime::v1alpha2, "runtime.v1alpha2", "V1Alpha2")
};

#undef CRITEST_VERSION_TYPES

}  // namespace cri_support::test

#endif  // CRI_TESTS_CRI_TEST_TYPES_H_
