/*
 * Opens a shared library at run time, resolves two C entry points and keeps them as function
 * pointers in a LoadedModule, through which clients are then created.
 */
#include "host/module_loader.h"

#include <dlfcn.h>

namespace cri_support::host {
namespace {

std::string LastDlError() {
  // dlerror clears its message when read, so a second call would return null; one result is kept.
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dynamic loader error";
}

}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = LastDlError();
    return nullptr;
  }
  auto get = reinterpret_cast<GetModuleBaseFn>(dlsym(handle, "GetModuleBase"));
  auto remove = reinterpret_cast<RemoveModuleFn>(dlsym(handle, "RemoveModule"));
  if (get == nullptr || remove == nullptr) {
    error = path + ": not a client module (" + LastDlError() + ")";
    dlclose(handle);  // nothing of it has run yet
    return nullptr;
  }
  // The private constructor rules out std::make_unique.
  return std::unique_ptr<LoadedModule>(new LoadedModule(get, remove));
}

std::unique_ptr<ICRIInterfaceBase> LoadedModule::NewClient() const {
  return std::unique_ptr<ICRIInterfaceBase>(get_());
}

}  // namespace cri_support::host
