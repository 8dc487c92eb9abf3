/*
 * Answers containerd's container lookup from an in-memory map. AddContainer stores each record
 * already encoded, so Get only has to wrap the stored bytes in a response. Get runs on gRPC's
 * threads while another thread may be adding records, so records_mu_ guards the map. Requests
 * works from the calls the base class recorded, whichever handler answered them.
 */
#include "fakes/fake_containerd.h"

#include "fakes/schema_codec.h"

namespace cri_support::fakes {
namespace {

constexpr char kPackage[] = "containerd.services.containers.v1.";

// A missing header and an empty one both give an empty string, which Get refuses.
std::string NamespaceOf(const ReceivedCall& call) {
  auto it = call.metadata.find("containerd-namespace");
  return it == call.metadata.end() ? std::string() : it->second;
}

}  // namespace

FakeContainerd::FakeContainerd(std::string socket_path) : FakeGrpcServer(std::move(socket_path)) {
  SetHandler(kContainersGet, [this](const ReceivedCall& call) { return Get(call); });
}

void FakeContainerd::AddContainer(const std::string& container_namespace,
                                  const std::string& container_text) {
  const std::string type = std::string(kPackage) + "Container";
  std::string bytes = Encode(type, container_text);
  std::string id = StringField(type, bytes, "id");
  // A record with the same namespace and id is replaced.
  std::lock_guard<std::mutex> lock(records_mu_);
  records_[{container_namespace, id}] = std::move(bytes);
}

void FakeContainerd::Answer(const Reply& reply) { SetReply(kContainersGet, reply); }

Reply FakeContainerd::Get(const ReceivedCall& call) {
  const std::string ns = NamespaceOf(call);
  if (ns.empty()) {
    return Reply::Error(grpc::StatusCode::FAILED_PRECONDITION,
                        "namespace is required: failed precondition");
  }
  const std::string id =
      StringField(std::string(kPackage) + "GetContainerRequest", call.body, "id");
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find({ns, id});
  if (it == records_.end()) {
    return Reply::Error(grpc::StatusCode::NOT_FOUND,
                        "container \"" + id + "\" in namespace \"" + ns + "\": not found");
  }
  // GetContainerResponse { container = 1 }: the record as a length-delimited field.
  std::string body;
  // The tag is field 1 shifted left by 3, plus wire type 2: 0x0a. The length follows as a varint,
  // low seven bits first: for 300 bytes, 44 goes out as 0xac with the continuation bit set, then
  // 300 >> 7 as 0x02.
  body.push_back(0x0a);
  for (size_t n = it->second.size();; n >>= 7) {
    if (n < 0x80) {
      body.push_back(static_cast<char>(n));
      break;
    }
    body.push_back(static_cast<char>((n & 0x7f) | 0x80));
  }
  body += it->second;
  return Reply::Ok(body);
}

std::vector<std::pair<std::string, std::string>> FakeContainerd::Requests() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Refused calls are listed too, with an empty namespace when none was sent.
  for (const ReceivedCall& call : calls(kContainersGet)) {
    out.emplace_back(NamespaceOf(call),
                     StringField(std::string(kPackage) + "GetContainerRequest", call.body, "id"));
  }
  return out;
}

}  // namespace cri_support::fakes
