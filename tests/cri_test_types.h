// The generated types of each CRI API version under one name, so a typed test
// or a table runs the same case against runtime.v1 and runtime.v1alpha2.
#ifndef CRI_TESTS_CRI_TEST_TYPES_H_
#define CRI_TESTS_CRI_TEST_TYPES_H_

#include "api-lite.grpc.pb.h"
#include "api-v1-lite.grpc.pb.h"

namespace critest {

#define CRITEST_VERSION_TYPES(ns, package_name, short_name)      \
  static constexpr const char* kPackage = package_name;          \
  static constexpr const char* kName = short_name;               \
  using RuntimeService = ns::RuntimeService;                     \
  using ImageService = ns::ImageService;                         \
  using VersionRequest = ns::VersionRequest;                     \
  using VersionResponse = ns::VersionResponse;                   \
  using PodSandboxStatusRequest = ns::PodSandboxStatusRequest;   \
  using PodSandboxStatusResponse = ns::PodSandboxStatusResponse; \
  using PodSandboxStatus = ns::PodSandboxStatus;                 \
  using NamespaceOption = ns::NamespaceOption;                   \
  using ListPodSandboxRequest = ns::ListPodSandboxRequest;       \
  using ListPodSandboxResponse = ns::ListPodSandboxResponse;     \
  using PodSandbox = ns::PodSandbox;                             \
  using PodSandboxFilter = ns::PodSandboxFilter;                 \
  using ListContainersRequest = ns::ListContainersRequest;       \
  using ListContainersResponse = ns::ListContainersResponse;     \
  using Container = ns::Container;                               \
  using ContainerStatusRequest = ns::ContainerStatusRequest;     \
  using ContainerStatusResponse = ns::ContainerStatusResponse;   \
  using ContainerStatus = ns::ContainerStatus;                   \
  using ListImagesRequest = ns::ListImagesRequest;               \
  using ListImagesResponse = ns::ListImagesResponse;             \
  using ImageStatusRequest = ns::ImageStatusRequest;             \
  using ImageStatusResponse = ns::ImageStatusResponse;           \
  using Image = ns::Image;                                       \
  static constexpr ns::PodSandboxState kSandboxReady = ns::SANDBOX_READY;

struct V1 {
  CRITEST_VERSION_TYPES(runtime::v1, "runtime.v1", "V1")
};

struct V1Alpha2 {
  CRITEST_VERSION_TYPES(runtime::v1alpha2, "runtime.v1alpha2", "V1Alpha2")
};

#undef CRITEST_VERSION_TYPES

}  // namespace critest

#endif  // CRI_TESTS_CRI_TEST_TYPES_H_
