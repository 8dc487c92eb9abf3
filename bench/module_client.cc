/*
 * Hands out clients from one module shared by the whole process. BoundClient builds on
 * UnboundClient, which loads the module on first use, and then sets the endpoint. If that fails,
 * the new client is destroyed and null returned.
 */
#include "bench/module_client.h"

#include "bench/call_settings.h"
#include "host/module_loader.h"

namespace cri_support::bench {
namespace {

// Loaded once and kept loaded until exit, as a host keeps it.
const cri_support::host::LoadedModule* Module(std::string& error) {
  static const cri_support::host::LoadedModule* module =
      cri_support::host::LoadedModule::Load(CRI_MODULE_PATH, error).release();
  // The load runs once, so later calls after a failed one get no text from Load and need this
  // general message.
  if (module == nullptr && error.empty()) error = std::string("cannot load ") + CRI_MODULE_PATH;
  return module;
}

}  // namespace

ClientPtr UnboundClient(std::string& error) {
  const cri_support::host::LoadedModule* module = Module(error);
  if (module == nullptr) return nullptr;
  return module->NewClient();
}

ClientPtr BoundClient(const std::string& target, std::string& error) {
  ClientPtr client = UnboundClient(error);
  if (!client) return nullptr;
  unsigned int code = 0;
  std::string message;
  if (!client->SetEndPoint(target, code, message, kTimeoutSeconds)) {
    error = "SetEndPoint failed: code " + std::to_string(code) + ", " + message;
    return nullptr;
  }
  return client;
}

}  // namespace cri_support::bench
