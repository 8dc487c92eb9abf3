/*
 * Forks a child process that builds fake runtimes and sends their addresses back over a pipe. The
 * constructor blocks until the child has written "ready"; the lines before that fill targets_,
 * which the two getters read. A second pipe carries no data: the child serves until the parent's
 * end of it closes, in the destructor or when the parent exits.
 */
#include "bench/scale_node.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "bench/fake_handlers.h"
#include "bench/node_replies.h"
#include "fakes/fake_cri_runtime.h"

namespace bench {
namespace {

using cri_support::fakes::CriApi;
using cri_support::fakes::FakeCriRuntime;
using cri_support::fakes::ReceivedCall;
using cri_support::fakes::Reply;

// Serves `method` with `handler`, dropping the fake's call records now and
// then: a benchmark run makes hundreds of thousands of calls.
void Serve(FakeCriRuntime& runtime, const std::string& method,
           cri_support::fakes::Handler handler) {
  // Shared ownership keeps the counter alive after Serve returns, and copies of the handler go on
  // using one count.
  auto calls = std::make_shared<std::atomic<int64_t>>(0);
  runtime.SetHandler(cri_support::fakes::MethodPath(CriApi::kV1, method),
                     [&runtime, calls, handler = std::move(handler)](const ReceivedCall& call) {
                       // fetch_add returns the old value, so records are dropped on calls 1, 4097,
                       // 8193 and so on.
                       if ((calls->fetch_add(1) & 4095) == 0) runtime.ClearCalls();
                       return handler(call);
                     });
}

std::unique_ptr<FakeCriRuntime> PodImageRuntime() {
  // Pods with the same number of containers share one encoded reply (the
  // module reads only the images of a listing).
  std::map<int, int> pods_of;  // containers per pod -> most pods of a node
  for (const PodImageCase& c : kPodImageCases) {
    // A new key starts at 0. The cases with 10 containers have 10, 1000 and 10000 pods, so 10 maps
    // to 10000; 1 and 50 both map to 1000.
    pods_of[c.containers] = std::max(pods_of[c.containers], c.pods);
  }
  std::map<std::string, std::string> lists;
  int most_containers = 0;
  for (const auto& [containers, pods] : pods_of) {
    const std::string reply = ContainerListReply(PodImageSandbox(containers, 0), containers);
    for (int i = 0; i < pods; ++i)
      lists[ContainerListRequest(PodImageSandbox(containers, i))] = reply;
    most_containers = std::max(most_containers, containers);
  }
  std::map<std::string, std::string> images;
  for (int i = 0; i < most_containers; ++i) images[ImageStatusRequest(i)] = ImageStatusReply(i);
  auto runtime = std::make_unique<FakeCriRuntime>(std::vector<CriApi>{CriApi::kV1});
  Serve(*runtime, "RuntimeService/ListContainers", ByRequest(std::move(lists)));
  Serve(*runtime, "ImageService/ImageStatus", ByRequest(std::move(images)));
  return runtime;
}

// The child: builds the fakes, reports "name target" lines and "ready" on
// `report_fd`, serves until `control_fd` reaches end of file, then stops.
[[noreturn]] void ServeNode(int report_fd, int control_fd) {
  FILE* report = fdopen(report_fd, "w");
  std::vector<std::unique_ptr<FakeCriRuntime>> runtimes;
  try {
    for (int pods : kScalePods) {
      runtimes.push_back(std::make_unique<FakeCriRuntime>(std::vector<CriApi>{CriApi::kV1}));
      Serve(*runtimes.back(), "RuntimeService/ListPodSandbox",
            Always(Reply::Ok(PodListReply(pods))));
      std::fprintf(report, "pods:%d %s\n", pods, runtimes.back()->target().c_str());
    }
    runtimes.push_back(PodImageRuntime());
    std::fprintf(report, "images %s\nready\n", runtimes.back()->target().c_str());
  } catch (const std::exception& e) {
    std::fprintf(report, "error %s\n", e.what());
  }
  // Flushes the buffered lines and closes the pipe. Without it the parent would wait in fgets for
  // text still held in this process.
  std::fclose(report);
  char byte;
  // Nothing is written to this pipe; read returns 0 once its last write end is closed.
  while (read(control_fd, &byte, 1) > 0) {
  }
  // _exit runs no destructors, so the servers are stopped by hand first. It also skips the exit
  // handlers and stdio buffers inherited from the parent.
  runtimes.clear();
  _exit(0);
}

}  // namespace

// Ids stay distinct while i is below 100000: pod 7 of the 10-container nodes gets number 1000007.
std::string PodImageSandbox(int containers, int i) { return SandboxId(containers * 100000 + i); }

ScaleNode::ScaleNode() {
  int report[2];
  int control[2];
  if (pipe(report) != 0 || pipe(control) != 0) {
    std::perror("scale node: pipe");
    std::exit(1);
  }
  child_ = fork();
  if (child_ < 0) {
    std::perror("scale node: fork");
    std::exit(1);
  }
  if (child_ == 0) {
    close(report[0]);
    // A copy of the write end left open here would keep the child from ever seeing end of file.
    close(control[1]);
    ServeNode(report[1], control[0]);
  }
  // With the parent's copy closed, fgets reports end of file if the child dies before "ready".
  close(report[1]);
  close(control[0]);
  control_fd_ = control[1];

  FILE* in = fdopen(report[0], "r");
  char line[4096];
  bool ready = false;
  while (!ready && std::fgets(line, sizeof(line), in) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ready = text == "ready";
    size_t space = text.find(' ');
    // Splits at the first space only, so an "error" line keeps its whole message as the value.
    if (!ready && space != std::string::npos)
      targets_[text.substr(0, space)] = text.substr(space + 1);
  }
  std::fclose(in);
  if (!ready) {
    auto error = targets_.find("error");
    std::fprintf(stderr, "scale node: the fake node did not start: %s\n",
                 error == targets_.end() ? "no reply" : error->second.c_str());
    std::exit(1);
  }
}

ScaleNode::~ScaleNode() {
  // Must come before waitpid: the child exits only after this end closes, so the reverse order
  // would wait forever.
  close(control_fd_);
  int status = 0;
  waitpid(child_, &status, 0);
}

std::string ScaleNode::PodListTarget(int pods) const {
  // at() throws std::out_of_range for a pod count that is not in kScalePods.
  return targets_.at("pods:" + std::to_string(pods));
}

std::string ScaleNode::PodImageTarget() const { return targets_.at("images"); }

}  // namespace bench
