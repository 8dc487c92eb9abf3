// cri-host: a host stand-in. Loads the CRI client module by path, drives it
// through ICRIInterfaceBase only and prints what each operation returns.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/module_loader.h"
#include "tools/cri-host/host_commands.h"
#include "tools/cri-host/host_options.h"
#include "tools/cri-host/host_output.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoModule = 3;

}  // namespace

int main(int argc, char** argv) {
  cri_support::host::HostOptions options;
#ifdef CRI_HOST_DEFAULT_MODULE
  // Set before parsing, so a --module on the command line replaces it.
  options.module_path = CRI_HOST_DEFAULT_MODULE;
#endif
  std::string error;
  if (!cri_support::host::ParseHostOptions(argc, argv, options, error)) {
    std::cerr << "cri-host: " << error << " (see cri-host --help)\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << cri_support::host::kUsage;
    return 0;
  }

  // `error` is empty here, because a failed parse has already returned, so it can be reused for
  // the load.
  std::unique_ptr<cri_support::host::LoadedModule> module =
      cri_support::host::LoadedModule::Load(options.module_path, error);
  if (module == nullptr) {
    std::cerr << "cri-host: cannot load module: " << error << "\n";
    return kExitNoModule;
  }

  // Declared outside the block below because `commands` owns the original list and is destroyed at
  // its end; this copy outlives it.
  std::vector<std::string> failures;
  {
    // The client comes from the module, so this block destroys it while `module` is still held.
    // Keep that order when moving code out of the block.
    std::unique_ptr<ICRIInterfaceBase> client = module->NewClient();
    cri_support::host::Output out(std::cout);
    cri_support::host::HostCommands commands(*client, options, out);
    commands.Run();
    failures = commands.failures();
  }
  // Writes out the results before the failure summary, so the two stay in order when stdout and
  // stderr share a terminal or file.
  std::cout.flush();
  if (failures.empty()) return 0;
  std::cerr << "cri-host: " << failures.size() << " operation(s) returned false:\n";
  for (const std::string& failure : failures) std::cerr << "  " << failure << "\n";
  return kExitFailed;
}
