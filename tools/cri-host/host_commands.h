// The commands of cri-host: each calls operations of one client through the
// host interface and prints what they return.
#ifndef CRI_TOOLS_CRI_HOST_HOST_COMMANDS_H_
#define CRI_TOOLS_CRI_HOST_HOST_COMMANDS_H_

#include <string>
#include <vector>

#include "client/ICRIInterfaceBase.h"
#include "tools/cri-host/host_options.h"
#include "tools/cri-host/host_output.h"

namespace cri_support::host {

class HostCommands {
 public:
  HostCommands(ICRIInterfaceBase& client, const HostOptions& options, Output& out)
      : client_(client), options_(options), out_(out) {}

  // Runs `options.command`, binding to the endpoint first where the command
  // needs it (a failed bind ends the command).
  void Run();

  // The operations that returned false, as "Operation arg".
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  // Each returns the operation's result and prints its block.
  bool Bind(bool print);
  bool Version();
  bool Pods(std::map<std::string, std::string>& pod_map);
  bool Pod(const std::string& sandbox_id);
  bool Sandbox(const std::string& sandbox_id);
  bool Labels(const std::string& sandbox_id);
  bool Images(const std::string& sandbox_id);
  bool Container(const std::string& container_id);
  bool Native(const std::string& socket, const std::string& container_namespace,
              const std::string& id);
  void All();

  // Prints "returned" and notes a failure.
  bool Returned(bool ok, const std::string& operation, const std::string& arg = {});

  ICRIInterfaceBase& client_;
  const HostOptions& options_;
  Output& out_;
  std::vector<std::string> failures_;
};

}  // namespace cri_support::host

#endif  // CRI_TOOLS_CRI_HOST_HOST_COMMANDS_H_
