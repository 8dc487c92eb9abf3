// cri-fake-runtime: serves the demo node over the CRI on a Unix socket, and
// containerd's own records of its containers on a second socket, until it is
// told to stop with SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fake_node/fake_node.h"
#include "fake_node/node_service.h"
#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"

namespace {

constexpr char kUsage[] =
    "usage: cri-fake-runtime [--socket PATH] [--containerd-socket PATH] [--api v1|v1alpha2|both]\n"
    "\n"
    "Serves a small made-up node (ready pods, one pod no longer ready, containers\n"
    "with images by tag and by digest) over the CRI, and containerd's records of\n"
    "its containers in namespace \"k8s.io\", each on a Unix socket.\n"
    "\n"
    "  --socket PATH             CRI socket (default: server.sock in a fresh temporary\n"
    "                            directory); PATH must not exist yet\n"
    "  --containerd-socket PATH  containerd socket (default: likewise)\n"
    "  --api API                 CRI API versions to serve: v1, v1alpha2 or both\n"
    "                            (default both)\n"
    "\n"
    "Once serving, prints one line per socket and flushes stdout:\n"
    "  cri unix:///PATH\n"
    "  containerd /PATH\n"
    "Stops cleanly on SIGINT or SIGTERM.\n";

struct Options {
  std::string socket;
  std::string containerd_socket;
  std::vector<cri_support::fakes::CriApi> apis = {cri_support::fakes::CriApi::kV1,
                                                  cri_support::fakes::CriApi::kV1Alpha2};
};

// Parses the command line; on a bad one returns false with `error` set.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (i + 1 >= argc) {
      error = "unknown option or missing value: " + arg;
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--socket") {
      options.socket = value;
    } else if (arg == "--containerd-socket") {
      options.containerd_socket = value;
    } else if (arg == "--api" && value == "v1") {
      options.apis = {cri_support::fakes::CriApi::kV1};
    } else if (arg == "--api" && value == "v1alpha2") {
      options.apis = {cri_support::fakes::CriApi::kV1Alpha2};
    } else if (arg == "--api" && value == "both") {
      options.apis = {cri_support::fakes::CriApi::kV1, cri_support::fakes::CriApi::kV1Alpha2};
    } else {
      error = "bad option: " + arg + " " + value;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::cerr << "cri-fake-runtime: " << error << "\n\n" << kUsage;
    return 2;
  }

  // Block the stop signals before any thread starts, so every thread inherits
  // the mask and sigwait below is the only place they arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const cri_support::fake_node::FakeNode& node = cri_support::fake_node::DemoNode();
  std::unique_ptr<cri_support::fakes::FakeCriRuntime> runtime;
  std::unique_ptr<cri_support::fakes::FakeContainerd> containerd;
  try {
    runtime = std::make_unique<cri_support::fakes::FakeCriRuntime>(options.apis, options.socket);
    cri_support::fake_node::ServeNode(node, *runtime);
    containerd = std::make_unique<cri_support::fakes::FakeContainerd>(options.containerd_socket);
    cri_support::fake_node::AddNativeRecords(node, *containerd);
    // Nobody reads the calls back, and the fake may serve for days.
    runtime->set_record_calls(false);
    containerd->set_record_calls(false);
  } catch (const std::exception& e) {
    std::cerr << "cri-fake-runtime: " << e.what() << "\n";
    return 1;
  }

  std::cout << "cri " << runtime->target() << "\n"
            << "containerd " << containerd->socket_path() << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::cerr << "cri-fake-runtime: " << strsignal(signal_number) << ", stopping\n";
  containerd.reset();
  runtime.reset();
  return 0;
}
