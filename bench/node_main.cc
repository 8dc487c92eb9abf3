// bench_node: the benchmarks' fake node, in a process of its own (see
// node_process.h). Prints "<name> <target>" for every fake it serves, then
// "ready"; then answers commands, one a line, until its input ends:
//   connections <name>  -> the number of connections that fake accepted
//   drop <name>         -> cuts them, then "ok"
#include <grpc/grpc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/fake_handlers.h"
#include "bench/node_replies.h"
#include "bench/node_targets.h"
#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"

namespace cri_support::bench {
namespace {

using fakes::CriApi;
using fakes::FakeContainerd;
using fakes::FakeCriRuntime;
using fakes::FakeGrpcServer;
using fakes::Reply;

constexpr std::chrono::milliseconds kSlowDelay(1);

// Serves `method` (a full path) with `handler`, dropping the fake's call
// records now and then: a benchmark run makes hundreds of thousands of calls.
void Serve(FakeGrpcServer& server, const std::string& method, fakes::Handler handler) {
  auto calls = std::make_shared<std::atomic<int64_t>>(0);
  server.SetHandler(
      method, [&server, calls, handler = std::move(handler)](const fakes::ReceivedCall& call) {
        if ((calls->fetch_add(1) & 4095) == 0) server.ClearCalls();
        return handler(call);
      });
}

void ServeCri(FakeCriRuntime& runtime, const std::string& method, fakes::Handler handler) {
  Serve(runtime, fakes::MethodPath(CriApi::kV1, method), std::move(handler));
}

// ListContainers of PodImageSandbox(c, i) lists c containers; ImageStatus
// knows their images. Pods with the same number of containers share one
// encoded reply (the module reads only the images of a listing).
void ServePodImages(FakeCriRuntime& runtime) {
  std::map<int, int> pods_of;  // containers per pod -> most pods of a node
  for (const PodImageCase& c : kPodImageCases) {
    pods_of[c.containers] = std::max(pods_of[c.containers], c.pods);
  }
  std::map<std::string, std::string> lists;
  int most_containers = 0;
  for (const auto& [containers, pods] : pods_of) {
    const std::string reply = ContainerListReply(PodImageSandbox(containers, 0), containers);
    for (int i = 0; i < pods; ++i) {
      lists[ContainerListRequest(PodImageSandbox(containers, i))] = reply;
    }
    most_containers = std::max(most_containers, containers);
  }
  std::map<std::string, std::string> images;
  for (int i = 0; i < most_containers; ++i) images[ImageStatusRequest(i)] = ImageStatusReply(i);
  ServeCri(runtime, "RuntimeService/ListContainers", ByRequest(std::move(lists)));
  ServeCri(runtime, "ImageService/ImageStatus", ByRequest(std::move(images)));
}

std::unique_ptr<FakeCriRuntime> Runtime(std::chrono::milliseconds delay) {
  auto runtime = std::make_unique<FakeCriRuntime>(std::vector<CriApi>{CriApi::kV1});
  ServeCri(*runtime, "RuntimeService/ContainerStatus",
           Always(Reply::Ok(ContainerStatusReply()).After(delay)));
  ServeCri(*runtime, "RuntimeService/PodSandboxStatus",
           Always(Reply::Ok(PodSandboxStatusReply()).After(delay)));
  ServeCri(*runtime, "RuntimeService/ListPodSandbox",
           Always(Reply::Ok(PodListReply(1)).After(delay)));
  return runtime;
}

std::unique_ptr<FakeContainerd> Containerd(std::chrono::milliseconds delay) {
  auto containerd = std::make_unique<FakeContainerd>();
  Serve(*containerd, fakes::kContainersGet, Always(Reply::Ok(NativeContainerReply()).After(delay)));
  return containerd;
}

int Main() {
  // Never shut down: gRPC's shutdown after the last server waits up to 10 s
  // for its executor, and the node is done once its fakes are stopped.
  grpc_init();
  std::map<std::string, std::unique_ptr<FakeGrpcServer>> fakes;
  try {
    auto runtime = Runtime(std::chrono::milliseconds(0));
    ServePodImages(*runtime);
    std::cout << "runtime " << runtime->target() << "\n";
    fakes["runtime"] = std::move(runtime);
    auto slow = Runtime(kSlowDelay);
    std::cout << "runtime-slow " << slow->target() << "\n";
    fakes["runtime-slow"] = std::move(slow);
    for (int pods : kListedPods) {
      auto listing = std::make_unique<FakeCriRuntime>(std::vector<CriApi>{CriApi::kV1});
      ServeCri(*listing, "RuntimeService/ListPodSandbox", Always(Reply::Ok(PodListReply(pods))));
      const std::string name = "pods:" + std::to_string(pods);
      std::cout << name << " " << listing->target() << "\n";
      fakes[name] = std::move(listing);
    }
    for (const auto& [name, delay] :
         {std::pair{"containerd", std::chrono::milliseconds(0)},
          std::pair{"containerd-slow", kSlowDelay},
          std::pair{"containerd-fresh", std::chrono::milliseconds(0)}}) {
      auto containerd = Containerd(delay);
      std::cout << name << " " << containerd->socket_path() << "\n";
      fakes[name] = std::move(containerd);
    }
  } catch (const std::exception& e) {
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;

  std::string command;
  std::string name;
  while (std::cin >> command >> name) {
    auto fake = fakes.find(name);
    if (fake == fakes.end()) {
      std::cout << "error no fake " << name << std::endl;
    } else if (command == "connections") {
      std::cout << fake->second->connections() << std::endl;
    } else if (command == "drop") {
      fake->second->DropConnections();
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error no command " << command << std::endl;
    }
  }
  fakes.clear();
  return 0;
}

}  // namespace
}  // namespace cri_support::bench

int main() { return cri_support::bench::Main(); }
