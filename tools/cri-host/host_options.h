// The command line of cri-host.
#ifndef CRI_TOOLS_CRI_HOST_HOST_OPTIONS_H_
#define CRI_TOOLS_CRI_HOST_HOST_OPTIONS_H_

#include <string>
#include <vector>

namespace cri_support::host {

extern const char kUsage[];

struct HostOptions {
  std::string module_path;
  std::string endpoint;
  bool endpoint_given = false;  // an empty TARGET is passed on as it is
  unsigned int timeout_seconds = 5;
  unsigned int timeout_ms = 2000;         // native only
  unsigned int max_recv_bytes = 4194304;  // native only
  std::vector<std::string> containers;    // `all` inspects these too
  bool help = false;
  std::string command;
  std::vector<std::string> args;  // the command's arguments
};

// Parses argv[1..]: options may stand before or after the command; "--"
// ends them. Checks the command and its argument count. On a bad command line
// returns false with `error` set.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

}  // namespace cri_support::host

#endif  // CRI_TOOLS_CRI_HOST_HOST_OPTIONS_H_
