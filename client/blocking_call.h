// The pieces every CRI call shares: a fresh context with its deadline, and the
// error entries of a failed call.
#ifndef CRI_CLIENT_BLOCKING_CALL_H_
#define CRI_CLIENT_BLOCKING_CALL_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace cri::client {

using StringMap = std::map<std::string, std::string>;

// Makes one blocking call of `method` on `stub`, in its own context whose
// deadline is `timeout_seconds` whole seconds from now.
template <typename Stub, typename Request, typename Response>
grpc::Status BlockingCall(
    Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
    const Request& request, Response* response, unsigned int timeout_seconds) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(static_cast<int64_t>(timeout_seconds)));
  return (stub.*method)(&context, request, response);
}

// Inserts "error_code" and "error_message"; keys already present keep their
// values.
inline void InsertErrorEntries(std::string code, std::string message, StringMap& errors) {
  errors.emplace("error_code", std::move(code));
  errors.emplace("error_message", std::move(message));
}

// The error entries of a failed call: its status code in decimal and its message.
inline void InsertErrorEntries(const grpc::Status& status, StringMap& errors) {
  InsertErrorEntries(std::to_string(static_cast<int>(status.error_code())), status.error_message(),
                     errors);
}

// Hands a failed call's code and message to the host's out-parameters;
// returns false, the operation's result.
inline bool ReportStatus(const grpc::Status& status, unsigned int& err_code, std::string& err_msg) {
  err_code = static_cast<unsigned int>(status.error_code());
  err_msg = status.error_message();
  return false;
}

// BlockingCall that reports a failed call as error entries in `errors`.
// Returns true when the call succeeded.
template <typename Stub, typename Request, typename Response>
bool CallOrInsertErrors(
    Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
    const Request& request, Response* response, StringMap& errors, unsigned int timeout_seconds) {
  grpc::Status status = BlockingCall(stub, method, request, response, timeout_seconds);
  if (status.ok()) return true;
  InsertErrorEntries(status, errors);
  return false;
}

// Inserts every pair of a reply's map, moving the values out of the reply;
// keys already present keep their values (and the reply its own).
template <typename ProtoMap>
void MoveAll(ProtoMap& from, StringMap& to) {
  for (auto& [key, value] : from) to.try_emplace(key, std::move(value));
}

}  // namespace cri::client

#endif  // CRI_CLIENT_BLOCKING_CALL_H_
