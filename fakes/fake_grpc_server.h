// A scriptable gRPC server on a Unix socket that answers any method with raw
// bytes. It owns its listening socket and hands each accepted connection to
// gRPC, so it can count connections and cut them.
#ifndef CRI_FAKES_FAKE_GRPC_SERVER_H_
#define CRI_FAKES_FAKE_GRPC_SERVER_H_

#include <grpcpp/grpcpp.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cri_support::fakes {

// What the server answers to one call.
struct Reply {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;  // status message, for a non-OK code
  std::string body;     // raw reply bytes, sent only with OK; may be malformed
  std::chrono::milliseconds delay{0};
  bool drop_connections = false;  // cut every connection instead of answering

  static Reply Ok(std::string body = {});
  static Reply Error(grpc::StatusCode code, std::string message);
  static Reply DropConnections();
  Reply After(std::chrono::milliseconds d) const;
};

// One call as the server received it.
struct ReceivedCall {
  std::string method;  // full path, "/runtime.v1.RuntimeService/Version"
  std::string body;    // raw request bytes
  std::multimap<std::string, std::string> metadata;  // client metadata, as sent
};

using Handler = std::function<Reply(const ReceivedCall&)>;

// The bytes of a gRPC message buffer, as one string.
std::string ToBytes(const grpc::ByteBuffer& buffer);

class FakeGrpcServer {
 public:
  // Serves on "server.sock" in a fresh temporary directory, or on
  // `socket_path` when one is given (which must not exist yet).
  explicit FakeGrpcServer(std::string socket_path = {});
  virtual ~FakeGrpcServer();
  FakeGrpcServer(const FakeGrpcServer&) = delete;
  FakeGrpcServer& operator=(const FakeGrpcServer&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  std::string target() const { return "unix://" + socket_path_; }

  // Answers every call of `method` with `reply` (or what `handler` returns).
  void SetReply(const std::string& method, Reply reply);
  void SetHandler(const std::string& method, Handler handler);
  // Answers methods that have no reply of their own. Starts as UNIMPLEMENTED
  // with an empty message, which is what a server says for unknown methods.
  void SetDefaultHandler(Handler handler);

  // Every call is recorded unless switched off here; a server that runs for
  // long and is never asked for its calls should switch it off.
  void set_record_calls(bool record);
  std::vector<ReceivedCall> calls() const;
  std::vector<ReceivedCall> calls(const std::string& method) const;
  std::vector<std::string> methods() const;  // paths of all calls, in order
  void ClearCalls();
  int connections() const { return connections_.load(); }

  // Stop() closes the socket and every connection (the server is "down");
  // Start() serves again on the same path. Replies and records are kept.
  void Stop();
  void Start();
  bool running() const;

  // Cuts every open connection at once (clients see the transport fail).
  void DropConnections();

 private:
  class CallReactor;
  friend class CallReactor;

  Reply Answer(const ReceivedCall& call);
  void AcceptLoop(int listen_fd, int wake_fd);
  void CloseEndedConnections(const std::vector<pollfd>& polled);
  void RunLater(std::chrono::milliseconds delay, std::function<void()> fn);
  void TimerLoop();

  std::string dir_;  // our temporary directory; empty for a given socket path
  std::string socket_path_;

  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  Handler default_handler_;
  bool record_calls_ = true;
  std::vector<ReceivedCall> calls_;
  // Our descriptors of the accepted sockets whose connections are still open.
  // Only the accept loop adds to it.
  std::vector<int> connection_fds_;
  std::atomic<int> connections_{0};

  std::unique_ptr<grpc::CallbackGenericService> service_;
  std::unique_ptr<grpc::Server> server_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread accept_thread_;

  // Delayed replies run on one timer thread so no gRPC thread sleeps.
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  bool timer_stop_ = false;
  bool timer_flush_ = false;
  std::thread timer_thread_;
};

}  // namespace cri_support::fakes

#endif  // CRI_FAKES_FAKE_GRPC_SERVER_H_
