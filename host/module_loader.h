// Loads the client module the way a host does: dlopen by path, then the two
// C entry points. Nothing of the module is linked in.
#ifndef CRI_HOST_MODULE_LOADER_H_
#define CRI_HOST_MODULE_LOADER_H_

#include <memory>
#include <string>

#include "client/ICRIInterfaceBase.h"

namespace cri_support::host {

class LoadedModule {
 public:
  // Loads `path` with RTLD_NOW | RTLD_LOCAL and finds GetModuleBase and
  // RemoveModule; nullptr with `error` set when either step fails.
  static std::unique_ptr<LoadedModule> Load(const std::string& path, std::string& error);

  // Calls RemoveModule. The module stays mapped: gRPC threads it started may
  // still run its code until the process exits.
  ~LoadedModule() { RemoveModule(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // A new client from GetModuleBase; deleting it runs the module's destructor
  // through the interface. Delete every client before this object.
  std::unique_ptr<ICRIInterfaceBase> NewClient() const;

  // The module's RemoveModule, which leaves every client usable.
  void RemoveModule() const { remove_(); }

 private:
  using GetModuleBaseFn = ICRIInterfaceBase* (*)();
  using RemoveModuleFn = void (*)();

  LoadedModule(GetModuleBaseFn get, RemoveModuleFn remove) : get_(get), remove_(remove) {}

  GetModuleBaseFn get_;
  RemoveModuleFn remove_;
};

}  // namespace cri_support::host

#endif  // CRI_HOST_MODULE_LOADER_H_
