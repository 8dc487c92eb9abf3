// Fuzzes the replies the module reads: a fake runtime (each API version) and a
// fake containerd answer every call with a reply taken from the input, either
// OK with raw bytes or a status code with a message. One input drives one
// operation through the interface. Nothing may crash, leak or outlast its
// deadlines, and the result must follow from the replies: a status comes back
// as the error entries, bytes that do not parse as the response type come
// back as code 12, and bytes that parse make the call succeed.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"
#include "fakes/schema_codec.h"
#include "fuzz/fuzz_host.h"

namespace {

using cri_support::fakes::CriApi;
using cri_support::fakes::Reply;
using StringMap = std::map<std::string, std::string>;

constexpr unsigned kTimeoutSeconds = 1;
constexpr unsigned kNativeTimeoutMs = 1000;
constexpr char kContainerdPackage[] = "containerd.services.containers.v1.";

// The replies of one input, handed out in the order the calls arrive; when
// they run out, every call gets an empty OK reply.
class Script {
 public:
  struct Answered {
    std::string method;
    Reply reply;
  };

  void Load(std::deque<Reply> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_ = std::move(replies);
    answered_.clear();
  }

  Reply Next(const cri_support::fakes::ReceivedCall& call) {
    std::lock_guard<std::mutex> lock(mu_);
    Reply reply;
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    answered_.push_back({call.method, reply});
    return reply;
  }

  std::vector<Answered> answered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return answered_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<Reply> replies_;
  std::vector<Answered> answered_;
};

// Fakes and clients live for the whole run; calls() are cleared per input.
struct Node {
  Script script;
  cri_support::fakes::FakeCriRuntime v1{{CriApi::kV1}};
  cri_support::fakes::FakeCriRuntime v1alpha2{{CriApi::kV1Alpha2}};
  cri_support::fakes::FakeCriRuntime both;  // the probe's runtime
  cri_support::fakes::FakeContainerd containerd;
  cri_support::fuzz::ClientPtr client_v1;
  cri_support::fuzz::ClientPtr client_v1alpha2;

  Node() {
    client_v1 = Bound(v1, 2);
    client_v1alpha2 = Bound(v1alpha2, 1);
    auto scripted = [this](const cri_support::fakes::ReceivedCall& call) {
      return script.Next(call);
    };
    for (auto* runtime : {&v1, &v1alpha2, &both}) {
      for (CriApi api : runtime->served()) {
        for (const std::string& method : cri_support::fakes::CriMethods()) {
          runtime->SetHandler(cri_support::fakes::MethodPath(api, method), scripted);
        }
      }
    }
    containerd.SetHandler(cri_support::fakes::kContainersGet, scripted);
  }

  ~Node() {
    client_v1.reset();
    client_v1alpha2.reset();
  }

  static cri_support::fuzz::ClientPtr Bound(cri_support::fakes::FakeCriRuntime& runtime,
                                            int version) {
    cri_support::fuzz::ClientPtr client = cri_support::fuzz::NewClient();
    unsigned int code = 0;
    std::string message;
    cri_support::fuzz::Check(client->SetEndPoint(runtime.target(), code, message, 5) &&
                                 client->GetCriVersion() == version,
                             "cannot bind to the fake runtime: " + message);
    return client;
  }

  void ForgetCalls() {
    for (auto* server : std::initializer_list<cri_support::fakes::FakeGrpcServer*>{
             &v1, &v1alpha2, &both, &containerd}) {
      server->ClearCalls();
    }
  }
};

Node* node = nullptr;

// The response type of a method path ("/runtime.v1.RuntimeService/ListContainers").
std::string ResponseType(const std::string& path) {
  if (path == cri_support::fakes::kContainersGet)
    return std::string(kContainerdPackage) + "GetContainerResponse";
  const size_t dot =
      path.find('.', path.find('.') + 1);  // after "runtime.v1" or "runtime.v1alpha2"
  const std::string package = path.substr(1, dot - 1);
  const std::string method = path.substr(dot + 1);
  return package + "." + cri_support::fakes::ResponseOf(method);
}

// What a reply means to the client: 0 when it carries a message, otherwise
// the code the client must report.
int CodeOf(const Script::Answered& answered) {
  if (answered.reply.code != grpc::StatusCode::OK) return answered.reply.code;
  return cri_support::fakes::Parses(ResponseType(answered.method), answered.reply.body) ? 0 : 12;
}

// True when the reply of `answered` parses and its text format starts with
// `prefix`: fields print in number order, so a prefix names the first fields.
bool ReplyStartsWith(const Script::Answered& answered, const std::string& prefix) {
  if (CodeOf(answered) != 0) return false;
  return cri_support::fakes::Decode(ResponseType(answered.method), answered.reply.body)
             .rfind(prefix, 0) == 0;
}

std::string Get(const StringMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? "<none>" : it->second;
}

// The outcome of an operation that makes one call: true on a message, false
// with the call's code in `errors` otherwise.
void CheckSingleCall(const char* op, bool ok, const StringMap& errors,
                     const std::vector<Script::Answered>& answered) {
  cri_support::fuzz::Check(answered.size() == 1,
                           std::string(op) + " made " + std::to_string(answered.size()) + " calls");
  const int code = CodeOf(answered[0]);
  if (code == 0) {
    cri_support::fuzz::Check(ok, std::string(op) + " failed on a reply that parses");
  } else {
    cri_support::fuzz::Check(!ok && Get(errors, "error_code") == std::to_string(code),
                             std::string(op) + " gave " + Get(errors, "error_code") + " for code " +
                                 std::to_string(code));
  }
}

void CheckPodImage(bool ok, const StringMap& errors,
                   const std::vector<Script::Answered>& answered) {
  cri_support::fuzz::Check(!answered.empty(), "InspectPodImage made no call");
  const int list_code = CodeOf(answered[0]);
  if (list_code != 0) {
    cri_support::fuzz::Check(!ok && Get(errors, "error_code") == std::to_string(list_code),
                             "InspectPodImage gave " + Get(errors, "error_code") +
                                 " for listing code " + std::to_string(list_code));
    cri_support::fuzz::Check(answered.size() == 1,
                             "InspectPodImage went on after a failed listing");
    return;
  }
  if (!ReplyStartsWith(answered[0], "containers {")) {  // a pod without containers
    cri_support::fuzz::Check(
        !ok && answered.size() == 1 && Get(errors, "error_code") == "-1" &&
            Get(errors, "error_message") == "pod has 0 container",
        "InspectPodImage on a pod without containers gave " + Get(errors, "error_code"));
    return;
  }
  cri_support::fuzz::Check(ok, "InspectPodImage failed after a good listing");
  // A failed image lookup leaves its code, the first one kept; the call still succeeds.
  std::string first_failure = "<none>";
  for (size_t i = 1; i < answered.size() && first_failure == "<none>"; ++i) {
    const int code = CodeOf(answered[i]);
    if (code != 0) first_failure = std::to_string(code);
  }
  cri_support::fuzz::Check(
      Get(errors, "error_code") == first_failure,
      "InspectPodImage kept " + Get(errors, "error_code") + ", first failure " + first_failure);
}

void CheckNative(bool ok, unsigned code, const std::string& message,
                 const ContainerdNativeInfo& info, const std::vector<Script::Answered>& answered) {
  cri_support::fuzz::Check(answered.size() == 1, "InspectNativeContainer made " +
                                                     std::to_string(answered.size()) + " calls");
  int expected = CodeOf(answered[0]);
  // A message must hold the container asked for: its id prints first.
  if (expected == 0 && !ReplyStartsWith(answered[0], "container { id: \"abc\" ")) {
    expected = 15;
  }
  if (expected == 0) {
    cri_support::fuzz::Check(
        ok && code == 0 && message.empty() && info.id == "abc",
        "InspectNativeContainer failed on a good reply: " + std::to_string(code));
    return;
  }
  cri_support::fuzz::Check(!ok && cri_support::fuzz::IsDefault(info),
                           "InspectNativeContainer failed without resetting the record");
  cri_support::fuzz::Check(code == static_cast<unsigned>(expected),
                           "InspectNativeContainer gave " + std::to_string(code) + " for code " +
                               std::to_string(expected));
}

// SetEndPoint: runtime.v1 first, runtime.v1alpha2 only after code 12.
void CheckProbe(bool ok, int version, unsigned code,
                const std::vector<Script::Answered>& answered) {
  cri_support::fuzz::Check(!answered.empty() && answered.size() <= 2,
                           "probe made " + std::to_string(answered.size()) + " calls");
  const int first = CodeOf(answered[0]);
  const int last = CodeOf(answered.back());
  cri_support::fuzz::Check(answered.size() == (first == 12 ? 2u : 1u),
                           "probe fell back on code " + std::to_string(first));
  const bool answered_ok = last == 0 || last == 4;
  cri_support::fuzz::Check(ok == answered_ok,
                           "probe result does not follow code " + std::to_string(last));
  if (ok) {
    cri_support::fuzz::Check(version == (answered.size() == 1 ? 2 : 1),
                             "probe bound the wrong version");
  } else {
    cri_support::fuzz::Check(
        version == 0 && code == static_cast<unsigned>(last),
        "failed probe gave " + std::to_string(code) + " for code " + std::to_string(last));
  }
}

std::deque<Reply> Replies(FuzzedDataProvider& in) {
  std::deque<Reply> replies;
  while (in.remaining_bytes() > 0 && replies.size() < 64) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 224) {
      replies.push_back(Reply::Ok(in.ConsumeRandomLengthString()));
    } else {
      replies.push_back(Reply::Error(static_cast<grpc::StatusCode>(1 + kind % 16),
                                     in.ConsumeRandomLengthString(64)));
    }
  }
  return replies;
}

void RunOperation(int op, ICRIInterfaceBase& client) {
  StringMap result, labels, annotations, errors;
  std::string sandbox = "s1";
  const auto start = std::chrono::steady_clock::now();
  switch (op) {
    case 0: {
      bool ok = client.InspectContainer("c1", result, kTimeoutSeconds);
      CheckSingleCall("InspectContainer", ok, result, node->script.answered());
      break;
    }
    case 1: {
      bool ok = client.InspectSandbox(sandbox, result, kTimeoutSeconds);
      CheckSingleCall("InspectSandbox", ok, result, node->script.answered());
      break;
    }
    case 2: {
      bool ok = client.InspectLable(sandbox, labels, errors, kTimeoutSeconds);
      CheckSingleCall("InspectLable", ok, errors, node->script.answered());
      cri_support::fuzz::Check(sandbox == "s1", "InspectLable wrote the sandbox id");
      break;
    }
    case 3: {
      std::set<std::string> images;
      bool ok = client.InspectPodImage(sandbox, images, errors, kTimeoutSeconds);
      CheckPodImage(ok, errors, node->script.answered());
      break;
    }
    case 4: {
      bool ok = client.GetPodMap(result, kTimeoutSeconds);
      CheckSingleCall("GetPodMap", ok, result, node->script.answered());
      if (!ok)
        cri_support::fuzz::Check(result.size() == 2,
                                 "a failed GetPodMap left more than the errors");
      break;
    }
    case 5: {
      bool ok = client.InspectPodStatus(sandbox, result, labels, annotations, kTimeoutSeconds);
      const auto answered = node->script.answered();
      if (!answered.empty() && CodeOf(answered[0]) == 0 &&
          !ReplyStartsWith(answered[0], "status {")) {
        // A reply without a status fails, and writes nothing.
        cri_support::fuzz::Check(!ok && result.empty() && labels.empty() && annotations.empty(),
                                 "InspectPodStatus without a status");
      } else {
        CheckSingleCall("InspectPodStatus", ok, result, answered);
      }
      break;
    }
    default: {
      ContainerdNativeInfo info = cri_support::fuzz::FilledInfo();
      unsigned int code = 99;
      std::string message = "stale";
      bool ok = client.InspectNativeContainer(node->containerd.socket_path(), "k8s.io", "abc", info,
                                              code, message, kNativeTimeoutMs, 4u << 20);
      CheckNative(ok, code, message, info, node->script.answered());
      break;
    }
  }
  // Each call may take its whole deadline, and no more.
  const long long allowed =
      static_cast<long long>(node->script.answered().size()) * kTimeoutSeconds * 1000 + 1000;
  cri_support::fuzz::Check(cri_support::fuzz::ElapsedMs(start) < allowed,
                           "operation outlasted its deadlines");
}

void RunProbe() {
  cri_support::fuzz::ClientPtr client = cri_support::fuzz::NewClient();
  unsigned int code = 0;
  std::string message;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = client->SetEndPoint(node->both.target(), code, message, kTimeoutSeconds);
  CheckProbe(ok, client->GetCriVersion(), code, node->script.answered());
  cri_support::fuzz::Check(cri_support::fuzz::ElapsedMs(start) < 2 * kTimeoutSeconds * 1000 + 1000,
                           "probe outlasted its deadlines");
  client.reset();
  // The fake keeps a handle on every connection it accepted until it cuts them.
  node->both.DropConnections();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  node = new Node();
  std::atexit([] {
    delete node;
    node = nullptr;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, 7);
  const bool v1alpha2 = in.ConsumeBool();
  node->script.Load(Replies(in));
  if (op == 7) {
    RunProbe();
  } else {
    RunOperation(op, v1alpha2 ? *node->client_v1alpha2 : *node->client_v1);
  }
  node->ForgetCalls();
  return 0;
}
