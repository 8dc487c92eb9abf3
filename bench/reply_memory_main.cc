// The worst memory each operation's reply can cost, per byte received: every
// hostile shape of bench/hostile_replies.h, filling the reply's receive limit,
// parsed on the heap, on an arena with the operation's first block, and in the
// holder the module names for it (client/reply_storage.h). This program links
// the generated code and the heap counter, and never loads the module.
//
//   bench_reply_memory [--limit-scale N | --smoke]
//
// --limit-scale N divides every receive limit by N (--smoke: by 16); the
// figures per byte stay about the same. Prints one line per operation and
// shape (bench/reply_memory_table.h), then a table per operation. Exits 1
// when the module's holder costs more at worst than the heap at worst for
// some operation, 2 on an error (a shape that does not parse as meant).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/hostile_replies.h"
#include "bench/reply_memory_table.h"
#include "client/cri_api.h"
#include "client/reply_arena.h"
#include "client/reply_storage.h"
#include "containerd-containers-lite.pb.h"
#include "fakes/schema_codec.h"

namespace cri_support::bench {
namespace {

using cri::client::ArenaReply;
using cri::client::HeapReply;

// gRPC's default receive limit, which the module's CRI channels keep.
constexpr size_t kCriReceiveLimit = 4 << 20;
// The largest receive limit a host may pass for the native lookup.
constexpr size_t kNativeReceiveLimit = 16 << 20;
constexpr size_t kSmokeScale = 16;

// The descriptor of a generated message; a lite one has none of its own, so
// its type comes from the schema files, compiled at run time.
template <typename Message>
const google::protobuf::Descriptor& DescriptorOf() {
  if constexpr (std::is_base_of_v<google::protobuf::Message, Message>) {
    return *Message::descriptor();
  } else {
    return fakes::DescriptorOf(Message().GetTypeName());
  }
}

// A message of type `d` that reflection can read.
std::unique_ptr<google::protobuf::Message> NewReadable(const google::protobuf::Descriptor& d) {
  static auto* dynamic = new google::protobuf::DynamicMessageFactory();
  google::protobuf::MessageFactory* factory =
      d.file()->pool() == google::protobuf::DescriptorPool::generated_pool()
          ? google::protobuf::MessageFactory::generated_factory()
          : dynamic;
  return std::unique_ptr<google::protobuf::Message>(factory->GetPrototype(&d)->New());
}

// What a holder is, read from its type.
template <typename Message>
std::string HolderName(const HeapReply<Message>*) {
  return "heap";
}
template <typename Message, size_t kFirstBlock>
std::string HolderName(const ArenaReply<Message, kFirstBlock>*) {
  return "arena, first block " + std::to_string(kFirstBlock >> 10) + " KiB";
}
template <typename Holder>
std::string HolderName() {
  return HolderName(static_cast<const Holder*>(nullptr));
}

// The peak heap of holding `bytes` parsed in a new `Holder`, above what was
// held before.
template <typename Holder>
int64_t ParsePeak(const std::string& bytes, const std::string& shape) {
  const int64_t before = HeapLiveBytes();
  HeapResetPeak();
  bool parsed = false;
  {
    Holder holder;
    parsed = holder->ParseFromString(bytes);
  }
  const int64_t peak = HeapPeakBytes() - before;
  if (!parsed) throw std::runtime_error(shape + " does not parse");
  return peak;
}

// How some operations hold a reply type besides the heap: on an arena with
// their first block, and in the module's holder. `measure` fills in the arena's
// and the module's peaks of a shape whose heap peak is known.
struct Use {
  std::vector<std::string> operations;
  std::string arena_holder;
  std::string module_holder;
  std::function<void(const std::string& bytes, const std::string& what, ShapeFigures& figures)>
      measure;
};

template <typename Message, size_t kFirstBlock, typename ModuleHolder>
Use UseOf(std::vector<std::string> operations) {
  using Heap = HeapReply<Message>;
  using Arena = ArenaReply<Message, kFirstBlock>;
  return {std::move(operations), HolderName<Arena>(), HolderName<ModuleHolder>(),
          [](const std::string& bytes, const std::string& what, ShapeFigures& figures) {
            figures.arena = ParsePeak<Arena>(bytes, what);
            // The same holder parsing the same bytes allocates the same blocks.
            if (std::is_same_v<ModuleHolder, Heap>) {
              figures.module = figures.heap;
            } else if (std::is_same_v<ModuleHolder, Arena>) {
              figures.module = figures.arena;
            } else {
              figures.module = ParsePeak<ModuleHolder>(bytes, what);
            }
          }};
}

// Every hostile shape of `Message` within `limit`, checked through reflection,
// then measured on the heap and in each use's holders.
template <typename Message>
std::vector<ReplyFigures> Measure(const std::string& api, size_t full_limit, size_t limit,
                                  const std::vector<Use>& uses) {
  const google::protobuf::Descriptor& descriptor = DescriptorOf<Message>();
  std::vector<ReplyFigures> figures;
  for (const Use& use : uses) {
    figures.push_back({use.operations,
                       api,
                       descriptor.name(),
                       use.arena_holder,
                       use.module_holder,
                       full_limit,
                       {}});
  }
  ForEachHostileReply(descriptor, limit, [&](const HostileReply& reply) {
    const std::string what = descriptor.name() + " " + reply.shape;
    {
      std::unique_ptr<google::protobuf::Message> readable = NewReadable(descriptor);
      if (!readable->ParseFromString(reply.bytes)) {
        throw std::runtime_error(what + " does not parse");
      }
      const std::string wrong = CheckParsed(*readable, reply);
      if (!wrong.empty()) throw std::runtime_error(what + ": " + wrong);
    }
    const int64_t heap = ParsePeak<HeapReply<Message>>(reply.bytes, what);
    for (size_t i = 0; i < uses.size(); ++i) {
      ShapeFigures shape{reply.shape, reply.bytes.size(), heap, 0, 0};
      uses[i].measure(reply.bytes, what, shape);
      figures[i].shapes.push_back(std::move(shape));
    }
  });
  return figures;
}

// Measures one reply type of an API, at its receive limit divided by `scale`.
using MeasureReply = std::function<std::vector<ReplyFigures>(size_t scale)>;

template <typename Message>
MeasureReply Reply(std::string api, size_t full_limit, std::vector<Use> uses) {
  return [=](size_t scale) { return Measure<Message>(api, full_limit, full_limit / scale, uses); };
}

template <typename Api>
void AddCriReplies(const std::string& api, std::vector<MeasureReply>& replies) {
  namespace c = cri::client;
  using ContainerStatus = typename Api::ContainerStatusResponse;
  using SandboxStatus = typename Api::PodSandboxStatusResponse;
  using SandboxList = typename Api::ListPodSandboxResponse;
  using ContainerList = typename Api::ListContainersResponse;
  using ImageStatus = typename Api::ImageStatusResponse;
  constexpr size_t kLimit = kCriReceiveLimit;
  replies.push_back(Reply<ContainerStatus>(
      api, kLimit,
      {UseOf<ContainerStatus, c::kStatusReplyBlock, c::ContainerStatusReply<Api>>(
          {"InspectContainer"})}));
  replies.push_back(Reply<SandboxStatus>(
      api, kLimit,
      {UseOf<SandboxStatus, c::kStatusReplyBlock, c::PodSandboxStatusReply<Api>>(
          {"InspectSandbox", "InspectPodStatus"})}));
  replies.push_back(Reply<SandboxList>(
      api, kLimit,
      {UseOf<SandboxList, c::kOneSandboxListBlock, c::OneSandboxListReply<Api>>({"InspectLable"}),
       UseOf<SandboxList, c::kSandboxListBlock, c::SandboxListReply<Api>>({"GetPodMap"})}));
  // InspectPodImage holds its container list while it parses each image's status.
  replies.push_back(Reply<ContainerList>(
      api, kLimit,
      {UseOf<ContainerList, c::kContainerListBlock, c::ContainerListReply<Api>>(
          {"InspectPodImage"})}));
  replies.push_back(Reply<ImageStatus>(
      api, kLimit,
      {UseOf<ImageStatus, c::kImageStatusBlock, c::ImageStatusReply<Api>>({"InspectPodImage"})}));
}

std::vector<MeasureReply> Replies() {
  using NativeRecord = containerd::services::containers::v1::GetContainerResponse;
  std::vector<MeasureReply> replies;
  AddCriReplies<V1Api>("runtime.v1", replies);
  AddCriReplies<V1Alpha2Api>("runtime.v1alpha2", replies);
  replies.push_back(Reply<NativeRecord>(
      "containerd", kNativeReceiveLimit,
      {UseOf<NativeRecord, cri::client::kNativeRecordBlock, cri::client::NativeRecordReply>(
          {"InspectNativeContainer"})}));
  return replies;
}

int Main(int argc, char** argv) {
  size_t scale = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      scale = kSmokeScale;
    } else if (std::strcmp(argv[i], "--limit-scale") == 0 && i + 1 < argc) {
      scale = std::strtoul(argv[++i], nullptr, 10);
    } else {
      scale = 0;
    }
    if (scale == 0) {
      std::fprintf(stderr, "usage: %s [--limit-scale N | --smoke]\n", argv[0]);
      return 2;
    }
  }
  try {
    std::vector<ReplyFigures> figures;
    for (const MeasureReply& measure : Replies()) {
      for (ReplyFigures& reply : measure(scale)) {
        PrintShapeLines(reply, stdout);
        figures.push_back(std::move(reply));
      }
      std::fflush(stdout);
    }
    std::printf("\n");
    if (scale != 1) {
      std::printf("(receive limits divided by %zu; MB/reply scaled back to the full limit)\n",
                  scale);
    }
    return PrintTables(figures, stdout) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_reply_memory: %s\n", e.what());
    return 2;
  }
}

}  // namespace
}  // namespace cri_support::bench

int main(int argc, char** argv) { return cri_support::bench::Main(argc, argv); }
