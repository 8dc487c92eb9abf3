/*
 * Turns the argument list into HostOptions, or into an error text for main to print.
 * ParseHostOptions sorts arguments into options, which ApplyOption stores at once, and positional
 * ones, which become the command and its arguments. The checks on the command, its argument count
 * and the required options come after the loop, so options may stand before or after the command.
 * Later code relies on those checks and doesn't repeat them.
 */
#include "tools/cri-host/host_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace cri_support::host {

// The exit statuses at the end repeat the constants in cri_host.cc, and the command list repeats
// Commands() below, so change them together.
const char kUsage[] =
    "usage: cri-host [--module PATH] --endpoint TARGET [--timeout SECONDS] COMMAND [ARGS]\n"
    "       cri-host [--module PATH] native SOCKET NAMESPACE ID [--timeout-ms N] [--max-recv N]\n"
    "\n"
    "Loads the CRI client module, binds it to the runtime at TARGET and prints what\n"
    "the operations return.\n"
    "\n"
    "commands:\n"
    "  version                  SetEndPoint, IsWork and GetCriVersion\n"
    "  pods                     GetPodMap: name -> sandbox id of every ready pod\n"
    "  pod SANDBOX_ID           InspectPodStatus: status, labels and annotations\n"
    "  sandbox SANDBOX_ID       InspectSandbox\n"
    "  labels SANDBOX_ID        InspectLable\n"
    "  images SANDBOX_ID        InspectPodImage: short image names of the pod's containers\n"
    "  container CONTAINER_ID   InspectContainer\n"
    "  all                      version and pods, then pod, labels and images of every\n"
    "                           ready pod, then container for each --container\n"
    "  native SOCKET NAMESPACE ID\n"
    "                           InspectNativeContainer: containerd's own record, over\n"
    "                           containerd's socket (needs no --endpoint)\n"
    "\n"
    "options:\n"
    "  --module PATH            the module (default: the one built with cri-host)\n"
    "  --endpoint TARGET        gRPC target of the CRI, e.g. "
    "unix:///run/containerd/containerd.sock\n"
    "  --timeout SECONDS        per CRI call (default 5)\n"
    "  --container ID           for all: also inspect this container (repeatable)\n"
    "  --timeout-ms N           native: deadline in milliseconds (default 2000)\n"
    "  --max-recv N             native: receive limit in bytes (default 4194304)\n"
    "  --help                   this text\n"
    "\n"
    "Output: one block per operation, \"[Operation args]\" then \"key = value\" lines;\n"
    "\"returned\" is the operation's result, maps follow in key order as\n"
    "\"map.key = value\" (error entries included), control bytes escaped.\n"
    "Exit status: 0 when every operation returned true, 1 when one returned false,\n"
    "2 for a bad command line, 3 when the module cannot be loaded.\n";

namespace {

// Accepts plain decimal digits only and leaves `value` untouched on failure. The first character
// is checked by hand because strtoull would skip leading spaces and accept a sign, turning "-1"
// into a huge number.
bool ParseUnsigned(const std::string& text, unsigned int& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  // Three ways to fail: the number overflows strtoull itself, text follows the digits as in "5s",
  // or it fits 64 bits but not an unsigned int, such as 4294967296 where that has 32 bits.
  if (errno != 0 || *end != '\0' || parsed > UINT_MAX) return false;
  value = static_cast<unsigned int>(parsed);
  return true;
}

// Number of arguments each command takes.
const std::map<std::string, size_t>& Commands() {
  // Built on first use and deliberately never deleted, so no destructor runs for it at exit. A
  // command added here also needs a branch in HostCommands::Run.
  static const auto* commands = new std::map<std::string, size_t>{
      {"version", 0}, {"pods", 0}, {"pod", 1},       {"sandbox", 1}, {"labels", 1},
      {"images", 1},  {"all", 0},  {"container", 1}, {"native", 3},
  };
  return *commands;
}

// Applies option `name` with `value`; false when `name` is no option or
// `value` is bad.
bool ApplyOption(const std::string& name, const std::string& value, HostOptions& options,
                 std::string& error) {
  if (name == "--module") {
    options.module_path = value;
  } else if (name == "--endpoint") {
    options.endpoint = value;
    // Records that the option was present, so even an empty --endpoint= passes the check in
    // ParseHostOptions.
    options.endpoint_given = true;
  } else if (name == "--container") {
    // Repeats add up here, while for the other options the last one wins.
    options.containers.push_back(value);
  } else if (name == "--timeout" || name == "--timeout-ms" || name == "--max-recv") {
    // Picks the field by name so that the three numeric options share one parse and one error
    // text. Zero is accepted.
    unsigned int& target = name == "--timeout"      ? options.timeout_seconds
                           : name == "--timeout-ms" ? options.timeout_ms
                                                    : options.max_recv_bytes;
    if (!ParseUnsigned(value, target)) {
      error = name + " needs an unsigned number, not \"" + value + "\"";
      return false;
    }
  } else {
    error = "unknown option " + name;
    return false;
  }
  return true;
}

}  // namespace

// Returns false with `error` set on a bad command line. Options are applied as they are met, so
// `options` may be partly filled by then and should not be used.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Anything without a leading "--" is positional, including "-h" or a lone "-".
    if (options_end || arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Lets a later argument that starts with "--" be taken as positional.
      options_end = true;
      continue;
    }
    if (arg == "--help") {
      // Returns before the checks below, so --help works without a command or endpoint. A bad
      // option ahead of it still fails first.
      options.help = true;
      return true;
    }
    std::string name = arg;
    std::string value;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like, even one starting with "--", and steps `i`
      // past it.
      value = argv[++i];
    } else {
      error = "option " + arg + " needs a value";
      return false;
    }
    if (!ApplyOption(name, value, options, error)) return false;
  }

  if (positional.empty()) {
    error = "no command given";
    return false;
  }
  options.command = positional.front();
  options.args.assign(positional.begin() + 1, positional.end());
  auto command = Commands().find(options.command);
  if (command == Commands().end()) {
    error = "unknown command " + options.command;
    return false;
  }
  // The count must match exactly, which is what lets HostCommands::Run index the arguments
  // unchecked.
  if (options.args.size() != command->second) {
    error = options.command + " takes " + std::to_string(command->second) + " argument(s)";
    return false;
  }
  if (options.command != "native" && !options.endpoint_given) {
    error = options.command + " needs --endpoint";
    return false;
  }
  // Fails only if neither a built-in default, set by main before parsing, nor --module supplied a
  // path.
  if (options.module_path.empty()) {
    error = "no module given (--module PATH)";
    return false;
  }
  return true;
}

}  // namespace cri_support::host
