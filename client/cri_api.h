// The generated types of one CRI API version, gathered under one name so the
// client's logic is written once for both versions.
#ifndef CRI_CLIENT_CRI_API_H_
#define CRI_CLIENT_CRI_API_H_

#include "api-lite.grpc.pb.h"
#include "api-v1-lite.grpc.pb.h"

// Stamps one set of member aliases, plus the ready-state constant, into both structs below, so a
// template taking Api as its parameter selects the version at compile time. Both structs expand
// the same list, so a name added here must exist in both generated namespaces or the build breaks.
#define CRI_API_TYPES(ns)                                        \
  using RuntimeService = ns::RuntimeService;                     \
  using ImageService = ns::ImageService;                         \
  using VersionRequest = ns::VersionRequest;                     \
  using VersionResponse = ns::VersionResponse;                   \
  using ContainerStatusRequest = ns::ContainerStatusRequest;     \
  using ContainerStatusResponse = ns::ContainerStatusResponse;   \
  using PodSandboxStatusRequest = ns::PodSandboxStatusRequest;   \
  using PodSandboxStatusResponse = ns::PodSandboxStatusResponse; \
  using PodSandboxStatus = ns::PodSandboxStatus;                 \
  using ListPodSandboxRequest = ns::ListPodSandboxRequest;       \
  using ListPodSandboxResponse = ns::ListPodSandboxResponse;     \
  using ListContainersRequest = ns::ListContainersRequest;       \
  using ListContainersResponse = ns::ListContainersResponse;     \
  using Container = ns::Container;                               \
  using ImageStatusRequest = ns::ImageStatusRequest;             \
  using ImageStatusResponse = ns::ImageStatusResponse;           \
  static constexpr ns::PodSandboxState kSandboxReady = ns::SANDBOX_READY;

// Holds only aliases and a constant, so it is passed as a template argument and needs no instance.
struct V1Api {
  CRI_API_TYPES(runtime::v1)
};

// These messages and stubs are distinct C++ types from V1Api's, so mixing the two versions in one
// call does not compile.
struct V1Alpha2Api {
  CRI_API_TYPES(runtime::v1alpha2)
};

#undef CRI_API_TYPES

#endif  // CRI_CLIENT_CRI_API_H_
