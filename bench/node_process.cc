/*
 * Starts the fake node as a child process and talks to it over two pipes. The constructor reads
 * "<name> <target>" lines into a map until "ready", and the target getters then read only that
 * map. Later commands go through Ask, which pairs one written line with one reply line, so two
 * threads must not ask at once.
 */
#include "bench/node_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cri_support::bench {
namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::string ReadLine(FILE* in) {
  std::string line;
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  return line;
}

}  // namespace

NodeProcess::NodeProcess() {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) Die("bench node: pipe");
  child_ = fork();
  if (child_ < 0) Die("bench node: fork");
  if (child_ == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    execl(CRI_BENCH_NODE_PATH, CRI_BENCH_NODE_PATH, static_cast<char*>(nullptr));
    std::perror("bench node: exec " CRI_BENCH_NODE_PATH);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which then reads end
    // of file and reports "no reply".
    _exit(127);
  }
  // While the parent held the write end of from_child itself, a dead node would never show as end
  // of file and ReadLine would block.
  close(to_child[0]);
  close(from_child[1]);
  to_node_ = fdopen(to_child[1], "w");
  from_node_ = fdopen(from_child[0], "r");
  if (to_node_ == nullptr || from_node_ == nullptr) Die("bench node: fdopen");
  for (;;) {
    const std::string line = ReadLine(from_node_);
    if (line == "ready") break;
    const size_t space = line.find(' ');
    if (line.empty() || space == std::string::npos || line.compare(0, space, "error") == 0) {
      std::fprintf(stderr, "bench node: the fake node did not start: %s\n",
                   line.empty() ? "no reply" : line.c_str());
      std::exit(1);
    }
    targets_[line.substr(0, space)] = line.substr(space + 1);
  }
}

NodeProcess::~NodeProcess() {
  // Closing the node's input ends its command loop; waiting before that would block forever.
  std::fclose(to_node_);
  std::fclose(from_node_);
  int status = 0;
  waitpid(child_, &status, 0);
}

const std::string& NodeProcess::Target(const std::string& name) const { return targets_.at(name); }

NodeTargets NodeProcess::Targets() const {
  NodeTargets targets;
  targets.runtime = Target("runtime");
  targets.containerd_socket = Target("containerd");
  for (int pods : kListedPods) targets.pod_lists[pods] = Target("pods:" + std::to_string(pods));
  return targets;
}

NodeTargets NodeProcess::SlowTargets() const {
  NodeTargets targets = Targets();
  targets.runtime = Target("runtime-slow");
  targets.containerd_socket = Target("containerd-slow");
  return targets;
}

std::string NodeProcess::Ask(const std::string& command) const {
  // The stream to a pipe is buffered, so without the flush the command could stay here while
  // ReadLine waits for its answer.
  std::fputs((command + "\n").c_str(), to_node_);
  std::fflush(to_node_);
  return ReadLine(from_node_);
}

int NodeProcess::FreshContainerdConnections() const {
  return std::atoi(Ask("connections containerd-fresh").c_str());
}

void NodeProcess::DropFreshContainerdConnections() const { Ask("drop containerd-fresh"); }

}  // namespace cri_support::bench
