// CriClient::InspectNativeContainer: containerd's own record of one container,
// fetched over containerd's socket through one cached channel per client.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "client/CriClient.h"
#include "client/blocking_call.h"
#include "client/reply_storage.h"
#include "containerd/gpr_mutex_guard.h"
#include "containerd/native_arguments.h"

namespace {

namespace containers = containerd::services::containers::v1;

// containerd picks the namespace a request works in from this metadata entry.
constexpr char kNamespaceKey[] = "containerd-namespace";
constexpr char kBadSocketPath[] = "containerd native: expected an absolute Unix socket path";
constexpr char kBadArguments[] =
    "containerd native: invalid namespace, id, timeout or receive limit";
constexpr char kBadReply[] = "containerd native: missing container or mismatched response id";

bool FailNative(grpc::StatusCode code, const char* message, unsigned int& err_code,
                std::string& err_msg) {
  err_code = static_cast<unsigned int>(code);
  err_msg = message;
  return false;
}

// A stub on a new plaintext channel to `target` that accepts replies of up to
// `max_recv_bytes`.
std::shared_ptr<containers::Containers::Stub> MakeNativeStub(const std::string& target,
                                                             unsigned int max_recv_bytes) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(static_cast<int>(max_recv_bytes));
  return std::shared_ptr<containers::Containers::Stub>(containers::Containers::NewStub(
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args)));
}

// Moves the reply's fields into the (reset) record: the reply is the call's
// own and is dropped right after, so nothing needs copying.
void MoveIntoNativeInfo(containers::Container& container, ContainerdNativeInfo& info) {
  info.id = std::move(*container.mutable_id());
  info.runtime_name = std::move(*container.mutable_runtime()->mutable_name());
  info.image = std::move(*container.mutable_image());
  info.snapshotter = std::move(*container.mutable_snapshotter());
  info.snapshot_key = std::move(*container.mutable_snapshot_key());
  for (auto& label : *container.mutable_labels()) {
    info.labels.emplace(label.first, std::move(label.second));
  }
  for (const auto& extension : container.extensions()) {
    info.extension_names.insert(extension.first);
  }
  info.spec_type_url = std::move(*container.mutable_spec()->mutable_type_url());
  info.spec_value = std::move(*container.mutable_spec()->mutable_value());
  info.has_created_at = container.has_created_at();
  info.created_at_seconds = container.created_at().seconds();
  info.created_at_nanos = container.created_at().nanos();
}

}  // namespace

bool CriClient::InspectNativeContainer(const std::string& socket_path,
                                       const std::string& container_namespace,
                                       const std::string& container_id,
                                       ContainerdNativeInfo& native_info, unsigned int& err_code,
                                       std::string& err_msg, unsigned int timeout_ms,
                                       unsigned int max_recv_bytes) {
  // The inputs are read before any output is reset: a host may pass one string
  // as both, such as the id of the record it refreshes.
  std::string target;
  const bool valid_path = cri::native::BuildUnixTarget(socket_path, target);
  const std::string requested_namespace = container_namespace;
  containers::GetContainerRequest request;
  request.set_id(container_id);
  const std::string& requested_id = request.id();

  native_info = ContainerdNativeInfo();
  err_code = 0;
  err_msg.clear();

  if (!valid_path) {
    return FailNative(grpc::StatusCode::INVALID_ARGUMENT, kBadSocketPath, err_code, err_msg);
  }
  if (!cri::native::IsValidNativeToken(requested_namespace) ||
      !cri::native::IsValidNativeToken(requested_id) ||
      !cri::native::AreValidNativeLimits(timeout_ms, max_recv_bytes)) {
    return FailNative(grpc::StatusCode::INVALID_ARGUMENT, kBadArguments, err_code, err_msg);
  }

  std::shared_ptr<containers::Containers::Stub> stub;
  {
    GprMutexGuard guard(&native_mutex);
    if (!native_stub || native_target != target || native_max_recv != max_recv_bytes) {
      std::shared_ptr<containers::Containers::Stub> swapped =
          MakeNativeStub(target, max_recv_bytes);
      native_stub.swap(swapped);
      native_target.swap(target);
      native_max_recv = max_recv_bytes;
      // `swapped` now holds the previous stub and lets go of it here, under
      // the lock; a call still using it keeps it alive through its own copy.
    }
    stub = native_stub;
  }

  // The deadline starts after the lock, so waiting for it or building the
  // channel does not eat into the caller's time.
  grpc::ClientContext context;
  context.AddMetadata(kNamespaceKey, requested_namespace);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeout_ms));
  cri::client::NativeRecordReply response;
  const grpc::Status status = stub->Get(&context, request, response.get());
  if (!status.ok()) return cri::client::ReportStatus(status, err_code, err_msg);
  if (!response->has_container() || response->container().id() != requested_id) {
    return FailNative(grpc::StatusCode::DATA_LOSS, kBadReply, err_code, err_msg);
  }
  MoveIntoNativeInfo(*response->mutable_container(), native_info);
  return true;
}
