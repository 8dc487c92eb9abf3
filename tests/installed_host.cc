// A host built against the installed headers only (-I<prefix>/include/cri_client):
// loads the installed module by path, as a host does, and checks a fresh client
// through the interface.
// Usage: installed_host MODULE
#include <client/ICRIInterfaceBase.h>
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  auto get_module_base = reinterpret_cast<ICRIInterfaceBase* (*)()>(dlsym(module, "GetModuleBase"));
  auto remove_module = reinterpret_cast<void (*)()>(dlsym(module, "RemoveModule"));
  if (get_module_base == nullptr || remove_module == nullptr) {
    std::fprintf(stderr, "GetModuleBase or RemoveModule not exported\n");
    return 1;
  }
  ICRIInterfaceBase* client = get_module_base();
  if (client == nullptr) {
    std::fprintf(stderr, "GetModuleBase returned no client\n");
    return 1;
  }
  int failures = 0;
  if (int version = client->GetCriVersion(); version != 0) {
    std::fprintf(stderr, "GetCriVersion of an unbound client: %d, not 0\n", version);
    ++failures;
  }
  if (client->IsWork()) {
    std::fprintf(stderr, "IsWork of an unbound client: true\n");
    ++failures;
  }
  delete client;
  remove_module();
  if (failures == 0) std::printf("installed module serves a host built on installed headers\n");
  return failures == 0 ? 0 : 1;
}
