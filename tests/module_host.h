// Drives the built module the way a host program does: dlopen the shared
// object, look up its two entry points, and talk to clients only through
// ICRIInterfaceBase. Suites that include this must not link the generated CRI
// code (the module registers those schema files itself).
#ifndef CRI_TESTS_MODULE_HOST_H_
#define CRI_TESTS_MODULE_HOST_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/ICRIInterfaceBase.h"
#include "fakes/fake_cri_runtime.h"
#include "host/module_loader.h"

namespace cri_support::test {

using StringMap = std::map<std::string, std::string>;
using StringSet = std::set<std::string>;
using ClientPtr = std::unique_ptr<ICRIInterfaceBase>;
using fakes::CriApi;

// Generous per-call deadline (whole seconds) for calls that are meant to succeed.
constexpr unsigned int kTimeout = 5;

// The module, loaded once per process. It is never unloaded: threads that gRPC
// started inside it may outlive every client.
class Module {
 public:
  static const Module& Get() {
    static const Module* module = new Module();
    return *module;
  }

  // A new client, owned by the caller and deleted through the interface.
  ClientPtr NewClient() const { return loaded_->NewClient(); }
  void RemoveModule() const { loaded_->RemoveModule(); }

 private:
  Module() {
    std::string error;
    loaded_ = host::LoadedModule::Load(CRI_MODULE_PATH, error);
    if (loaded_ == nullptr) throw std::runtime_error(error);
  }

  std::unique_ptr<host::LoadedModule> loaded_;
};

inline ClientPtr NewClient() { return Module::Get().NewClient(); }

// Which CRI API versions a fake runtime serves.
struct ServedApis {
  const char* name;
  std::vector<CriApi> apis;
};

inline const std::vector<ServedApis>& AllServedApis() {
  static const auto* all = new std::vector<ServedApis>{
      {"V1Only", {CriApi::kV1}},
      {"V1Alpha2Only", {CriApi::kV1Alpha2}},
      {"Both", {CriApi::kV1, CriApi::kV1Alpha2}},
  };
  return *all;
}

inline void PrintTo(const ServedApis& served, std::ostream* os) { *os << served.name; }

inline std::string ServedApisName(const ::testing::TestParamInfo<ServedApis>& info) {
  return info.param.name;
}

// The version a probe settles on: runtime.v1 whenever the runtime serves it.
inline CriApi BoundApi(const ServedApis& served) {
  for (CriApi api : served.apis) {
    if (api == CriApi::kV1) return CriApi::kV1;
  }
  return CriApi::kV1Alpha2;
}

// What GetCriVersion reports for a client bound over `api`.
inline int CriVersionOf(CriApi api) { return api == CriApi::kV1 ? 2 : 1; }

// Binds `client` to the runtime at `target` and checks it lands on `api`.
inline void BindClient(ICRIInterfaceBase& client, const std::string& target, CriApi api) {
  unsigned int code = 0;
  std::string message;
  ASSERT_TRUE(client.SetEndPoint(target, code, message, kTimeout)) << code << ": " << message;
  ASSERT_EQ(client.GetCriVersion(), CriVersionOf(api));
}

// A host client bound to a fake runtime that serves the parameter's API
// versions. The fake's record of calls starts empty in every test.
class BoundClientTest : public ::testing::TestWithParam<ServedApis> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BindClient(*client_, fake_.target(), api()));
    fake_.ClearCalls();
  }

  CriApi api() const { return BoundApi(GetParam()); }

  // Raw bodies of the requests of `method` ("RuntimeService/ListPodSandbox")
  // that reached the fake over the bound API version.
  std::vector<std::string> RequestBodies(const std::string& method) const {
    std::vector<std::string> bodies;
    for (const fakes::ReceivedCall& call : fake_.calls(fakes::MethodPath(api(), method))) {
      bodies.push_back(call.body);
    }
    return bodies;
  }

  // Paths of every call the fake received, in order.
  std::vector<std::string> Methods() const { return fake_.methods(); }

  fakes::FakeCriRuntime fake_{GetParam().apis};
  ClientPtr client_ = NewClient();  // declared last: ends before the fake stops
};

}  // namespace cri_support::test

// Runs every test of a BoundClientTest fixture against each ServedApis.
#define CRI_INSTANTIATE_FOR_ALL_APIS(fixture)                                         \
  INSTANTIATE_TEST_SUITE_P(Apis, fixture,                                             \
                           ::testing::ValuesIn(::cri_support::test::AllServedApis()), \
                           ::cri_support::test::ServedApisName)

#endif  // CRI_TESTS_MODULE_HOST_H_
