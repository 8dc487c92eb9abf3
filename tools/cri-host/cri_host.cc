// cri-host: a host stand-in. Loads the CRI client module by path, drives it
// through ICRIInterfaceBase only and prints what each operation returns.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/cri-host/host_commands.h"
#include "tools/cri-host/host_options.h"
#include "tools/cri-host/host_output.h"
#include "host/module_loader.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoModule = 3;

}  // namespace

int main(int argc, char** argv) {
  crihost::HostOptions options;
#ifdef CRI_HOST_DEFAULT_MODULE
  options.module_path = CRI_HOST_DEFAULT_MODULE;
#endif
  std::string error;
  if (!crihost::ParseHostOptions(argc, argv, options, error)) {
    std::cerr << "cri-host: " << error << " (see cri-host --help)\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << crihost::kUsage;
    return 0;
  }

  std::unique_ptr<crihost::LoadedModule> module =
      crihost::LoadedModule::Load(options.module_path, error);
  if (module == nullptr) {
    std::cerr << "cri-host: cannot load module: " << error << "\n";
    return kExitNoModule;
  }

  std::vector<std::string> failures;
  {
    std::unique_ptr<ICRIInterfaceBase> client = module->NewClient();
    crihost::Output out(std::cout);
    crihost::HostCommands commands(*client, options, out);
    commands.Run();
    failures = commands.failures();
  }
  std::cout.flush();
  if (failures.empty()) return 0;
  std::cerr << "cri-host: " << failures.size() << " operation(s) returned false:\n";
  for (const std::string& failure : failures) std::cerr << "  " << failure << "\n";
  return kExitFailed;
}
