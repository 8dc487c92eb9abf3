#include "bench/module_client.h"

#include <dlfcn.h>

#include "bench/call_settings.h"

namespace bench {
namespace {

using GetModuleBaseFn = ICRIInterfaceBase* (*)();

// Loaded once and kept loaded until exit, as a host keeps it.
GetModuleBaseFn EntryPoint(std::string& error) {
  static void* handle = dlopen(CRI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = std::string("cannot load ") + CRI_MODULE_PATH + ": " + dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<GetModuleBaseFn>(dlsym(handle, "GetModuleBase"));
  if (entry == nullptr) error = "module exports no GetModuleBase";
  return entry;
}

}  // namespace

ClientPtr UnboundClient(benchmark::State& state) {
  std::string error;
  GetModuleBaseFn entry = EntryPoint(error);
  if (entry == nullptr) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return ClientPtr(entry());
}

ClientPtr BoundClient(const std::string& target, benchmark::State& state) {
  ClientPtr client = UnboundClient(state);
  if (!client) return nullptr;
  unsigned int code = 0;
  std::string message;
  if (!client->SetEndPoint(target, code, message, kTimeoutSeconds)) {
    const std::string error = "SetEndPoint failed: code " + std::to_string(code) + ", " + message;
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return client;
}

}  // namespace bench
